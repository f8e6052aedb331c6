#include "sensors/linux/ProcFileSensor.h"

namespace {
constexpr uint64_t DEFAULT_PERIOD_MICROSECS = 1000000;
}

ProcFileSensor::ProcFileSensor(SensorID::SensorID sid, const MetricsMetadata* metricTable, uint32_t rows,
                               const std::string& path)
    : AbstractSensor(sid, metricTable, rows, &rows, 1, DEFAULT_PERIOD_MICROSECS),
      inFile(path),
      nodeName{},
      nodeID(0) {}

int32_t ProcFileSensor::openSource() {
    nodeID = getNodeID(nodeName, sizeof nodeName);
    return inFile.open() ? 0 : -1;
}

int32_t ProcFileSensor::shutdown() {
    inFile.close();
    return 0;
}
