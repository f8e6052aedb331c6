#ifndef KELVO_SENSORS_VESK_NODECOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_NODECOUNTERSENSOR_H

// A counter sensor with one record keyed by the node alone: one fixed query
// per poll, the verdict on the reply with the common failure texts, then the
// node head and the values. By default the values are the table's rows read
// from the reply's first record, Block rows through keyBlocks(); a sensor with
// a rule of its own about them overrides fillValues.

#include <cstdint>
#include <vector>

#include "sensors/NodeRecordHead.h"
#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/VeskCounterSensor.h"

class NodeCounterSensor : public VeskCounterSensor {
public:
    ~NodeCounterSensor() override;

    // Writes the record head and takes the counter-tool client; -1 without one.
    int32_t init() override;
    // One poll; never null. numSets 0: nothing to send this time.
    const dataSet_t* getMetricData() override;

protected:
    // slowPoll: names the sensor family in the warning about a poll, failed
    // ones too, slower than 100 ms; null: polls are not timed.
    NodeCounterSensor(SensorID::SensorID sid, const char* request, const CounterTable& table,
                      const char* slowPoll = nullptr);

    // Writes the values of a good reply (at least one record) at values, the
    // zeroed part after the head; keeps no pointer into the reply.
    virtual void fillValues(const RecordList_t& records, unsigned char* values);
    const KeyBlocks& keyBlocks() const { return blocks; }

private:
    struct Table {
        std::vector<MetricsMetadata> rows;
        std::vector<uint32_t> rowsPerSensor;
    };
    static Table withNodeHead(const std::vector<MetricsMetadata>& valueRows);
    NodeCounterSensor(SensorID::SensorID sid, const char* request, Table rows, const CounterTable& table,
                      const char* slowPoll);

    const CounterTable table;
    const KeyBlocks blocks;
    const char* const slowPoll;
    std::vector<unsigned char> record;
    dataSet_t dataSet;
};

#endif
