#ifndef KELVO_SENSORS_KEYEDRECORD_H
#define KELVO_SENSORS_KEYEDRECORD_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "ipfix/MetricKey.h"
#include "ipfix/MetricsMetadata.h"
#include "sensors/RecordLayout.h"
#include "sensors/RecordWriter.h"
#include "util/FNV1AHash.h"

// Fills the head shared by records keyed by one name: node name, sensor name,
// the key name field, and the MetricKey, whose cluster id hashes the whole
// key field with its zero padding so that a name keeps its key across polls.
template <class Record, std::size_t KeyWidth>
void fillKeyedRecordHead(Record& rec, char (&keyField)[KeyWidth], std::string_view keyName,
                         const char (&nodeName)[MAX_NODE_NAME_LEN], uint32_t nodeID,
                         const std::string& sensorName, uint16_t sensorID) {
    static_assert(sizeof(rec.nodeName) == MAX_NODE_NAME_LEN, "node name field is 64 bytes");
    putName(rec.nodeName, nodeNameText(nodeName));
    putName(rec.sensorName, sensorName);
    putName(keyField, keyName);
    rec.metricKey = {nodeID, FNV1AHash32(keyField, KeyWidth), sensorID, 0};
}

// The same head for a record of a layout whose one key field is the name.
template <class S>
void fillKeyedRecordHead(const KeyedRecordLayout<S>& l, unsigned char* record, std::string_view keyName,
                         const char (&nodeName)[MAX_NODE_NAME_LEN], uint32_t nodeID,
                         const std::string& sensorName, uint16_t sensorID) {
    fillNameHead(record, nodeName, sensorName);
    putKeyText(l, record, 0, keyName);
    const uint32_t key = FNV1AHash32(record + keyOffset(l, 0), l.keys[0].width);
    putMetricKey(l, record, makeMetricKey(nodeID, key, sensorID));
}

#endif
