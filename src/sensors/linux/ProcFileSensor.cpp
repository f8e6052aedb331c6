/*
 * Holds what sensors fed by one kernel file share: the reader, the node's name and id, and an
 * optional record that is reused from poll to poll. The constructor sizes that record, openSource
 * writes its head, and nodeRecordSet offers or withholds it through the set count.
 */
#include "sensors/linux/ProcFileSensor.h"

namespace {
constexpr uint64_t DEFAULT_PERIOD_MICROSECS = 1000000;
}

ProcFileSensor::ProcFileSensor(SensorID::SensorID sid, const MetricsMetadata* metricTable, uint32_t rows,
                               const std::string& path)
    : AbstractSensor(sid, metricTable, rows, &rows, 1, DEFAULT_PERIOD_MICROSECS),
      inFile(path),
      nodeName{},
      nodeID(0),
      nodeSet{0, 0, nullptr} {}

ProcFileSensor::ProcFileSensor(SensorID::SensorID sid, const MetricTables& tables, const std::string& path,
                               bool withNodeRecord)
    : ProcFileSensor(sid, tables.rows.data(), static_cast<uint32_t>(tables.rows.size()), path) {
    if (!withNodeRecord) return;
    uint32_t length = 0;
    for (const MetricsMetadata& row : tables.rows) length += row.metricLen;
    nodeRecord.assign(length, 0);
    // nodeSet points into the vector's storage, so nodeRecord must not be resized after this.
    nodeSet = {0, length, nodeRecord.data()};
}

int32_t ProcFileSensor::openSource() {
    nodeID = getNodeID(nodeName, sizeof nodeName);
    if (!nodeRecord.empty()) fillNodeRecordHead(nodeRecord.data(), nodeName, nodeID, getName(), getSensorID());
    return inFile.open() ? 0 : -1;
}

const dataSet_t* ProcFileSensor::nodeRecordSet(bool send) {
    nodeSet.numSets = send ? 1 : 0;
    return &nodeSet;
}

int32_t ProcFileSensor::shutdown() {
    inFile.close();
    return 0;
}
