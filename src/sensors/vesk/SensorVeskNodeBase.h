#ifndef KELVO_SENSORS_VESK_SENSORVESKNODEBASE_H
#define KELVO_SENSORS_VESK_SENSORVESKNODEBASE_H

// Base of the node-level counter sensors: one fixed query per poll, the
// verdict on the reply and its return code, the source ladder, and one
// record keyed by the node alone whose values the subclass writes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sensors/NodeRecordHead.h"
#include "sensors/vesk/VeskCounterSensor.h"
#include "sensors/vesk/KavstatResponse.h"

class SensorVeskNodeBase : public VeskCounterSensor {
public:
    ~SensorVeskNodeBase() override;

    // Writes the record head and takes the counter-tool client; -1 without one.
    int32_t init() override;
    // One poll; never null. numSets 0: nothing to send this time.
    const dataSet_t* getMetricData() override;

protected:
    // valueRows: the metric rows after the node head, in record order; the
    // record is as long as the head and their widths.
    SensorVeskNodeBase(SensorID::SensorID sid, const char* request, const std::vector<MetricsMetadata>& valueRows);

    // Writes the values from a good reply (at least one record) into the
    // record, whose value part is zero; keeps no pointer into the reply.
    virtual void fillInMetrics(const RecordList_t* records) = 0;

    unsigned char* recordBytes() { return record.data(); }

private:
    struct Table {
        std::vector<MetricsMetadata> rows;
        std::vector<uint32_t> rowsPerSensor;
    };
    static Table withNodeHead(const std::vector<MetricsMetadata>& valueRows);
    SensorVeskNodeBase(SensorID::SensorID sid, const char* request, Table table);

    std::vector<unsigned char> record;
    dataSet_t dataSet;
};

#endif
