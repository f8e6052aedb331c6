#ifndef KELVO_SENSORS_LINUX_PROCFILESENSOR_H
#define KELVO_SENSORS_LINUX_PROCFILESENSOR_H

#include <cstdint>
#include <string>

#include "sensors/AbstractSensor.h"
#include "sensors/linux/ProcFileReader.h"
#include "sensors/RecordWriter.h"

// Base of the node-level sensors that read one kernel statistics file: one
// virtual sensor, a default period of one second, the file opened by init and
// kept open until shutdown.
class ProcFileSensor : public AbstractSensor {
public:
    int32_t shutdown() override;

protected:
    ProcFileSensor(SensorID::SensorID sid, const MetricsMetadata* metricTable, uint32_t rows,
                   const std::string& path);

    // Takes the node name and its id, then opens the file: 0 when it is open.
    int32_t openSource();

    // Node name, sensor name and key of a record without key strings.
    template <class Record>
    void fillRecordHead(Record& record) const {
        putName(record.nodeName, std::string_view(nodeName, sizeof nodeName));
        putName(record.sensorName, getName());
        record.metricKey = makeMetricKey(nodeID, 0, getSensorID());
    }

    ProcFileReader inFile;
    char nodeName[MAX_NODE_NAME_LEN];
    uint32_t nodeID;
};

#endif
