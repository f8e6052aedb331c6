#ifndef KELVO_SENSORS_NODERECORDHEAD_H
#define KELVO_SENSORS_NODERECORDHEAD_H

#include <cstdint>
#include <cstring>
#include <string>

#include "ipfix/MetricKey.h"
#include "ipfix/MetricsMetadata.h"
#include "sensors/RecordWriter.h"

// Head of every record keyed by the node alone: node name, sensor name and a
// MetricKey whose cluster id is 0 (there is one record per node).
struct VeskNodeHdr {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    MetricKey metricKey;
};
static_assert(sizeof(VeskNodeHdr) == 112, "node record head is 112 bytes");

// The metric rows of that head, first in the table of every such sensor.
constexpr MetricsMetadata kNodeHeadRows[] = {
    {"node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY},
};
constexpr uint32_t kNodeHeadRowCount = 3;

// Writes the head into the first 112 bytes of record (any alignment). The node
// name is the 64-byte field nodeID was hashed from.
inline void fillNodeRecordHead(void* record, const char (&nodeName)[MAX_NODE_NAME_LEN], uint32_t nodeID,
                               const std::string& sensorName, uint32_t sensorID) {
    VeskNodeHdr head;
    putName(head.nodeName, nodeNameText(nodeName));
    putName(head.sensorName, sensorName);
    head.metricKey = makeMetricKey(nodeID, 0, sensorID);
    std::memcpy(record, &head, sizeof head);
}

#endif
