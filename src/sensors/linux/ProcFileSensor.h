#ifndef KELVO_SENSORS_LINUX_PROCFILESENSOR_H
#define KELVO_SENSORS_LINUX_PROCFILESENSOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/RecordLayout.h"
#include "sensors/RecordWriter.h"
#include "sensors/linux/ProcFileReader.h"

// Base of the node-level sensors that read one kernel statistics file: one
// virtual sensor, a default period of one second, the file opened by init and
// kept open until shutdown.
class ProcFileSensor : public AbstractSensor {
public:
    // Opens the file: 0 when it is open.
    int32_t init() override { return openSource(); }
    int32_t shutdown() override;

protected:
    ProcFileSensor(SensorID::SensorID sid, const MetricsMetadata* metricTable, uint32_t rows,
                   const std::string& path);
    // A sensor with one record per poll: the node head, then the rows of values.
    template <class S>
    ProcFileSensor(SensorID::SensorID sid, const ValueTable<S>& values, const std::string& path)
        : ProcFileSensor(sid, metricTablesOf(KeyedRecordLayout<S>(values)), path, true) {}
    // A sensor with records of the keyed layout, which it keeps itself.
    template <class S>
    ProcFileSensor(SensorID::SensorID sid, const KeyedRecordLayout<S>& layout, const std::string& path)
        : ProcFileSensor(sid, metricTablesOf(layout), path, false) {}

    // Takes the node name and its id (and writes the node record's head), then
    // opens the file: 0 when it is open.
    int32_t openSource();

    // Where the values of the node record start.
    unsigned char* nodeValues() { return nodeRecord.data() + sizeof(VeskNodeHdr); }
    // The node record's data set: the record sent, or none.
    const dataSet_t* nodeRecordSet(bool send);

    ProcFileReader inFile;
    char nodeName[MAX_NODE_NAME_LEN];
    uint32_t nodeID;

private:
    ProcFileSensor(SensorID::SensorID sid, const MetricTables& tables, const std::string& path, bool nodeRecord);

    std::vector<unsigned char> nodeRecord;  // empty unless built from a value table
    dataSet_t nodeSet;
};

#endif
