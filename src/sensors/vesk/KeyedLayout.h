#ifndef KELVO_SENSORS_VESK_KEYEDLAYOUT_H
#define KELVO_SENSORS_VESK_KEYEDLAYOUT_H

// Records keyed by strings of the reply (cluster, file system, disk, pool,
// lock name ...): node name, sensor name, the key fields, the metric key,
// then the value rows of a counter table. Like CounterTable, the layout is
// data; the metric table, offsets and size derive from it at build time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/ClusterKeySet.h"
#include "sensors/vesk/CounterTable.h"

// One key string of the record; replyKey null: the sensor computes it.
struct KeyField {
    const char* metric;
    uint16_t element;
    uint32_t width;
    const char* replyKey;
};

struct KeyedLayout {
    template <std::size_t K>
    constexpr KeyedLayout(const KeyField (&k)[K], CounterTable v) : keys(k), keyCount(K), values(v) {}
    const KeyField* keys;
    std::size_t keyCount;
    CounterTable values;
};

constexpr uint32_t kNameHeadSize = MAX_NODE_NAME_LEN + MAX_SENSOR_NAME_LEN;

constexpr uint32_t keyOffset(const KeyedLayout& l, std::size_t key) {
    uint32_t offset = kNameHeadSize;
    for (std::size_t i = 0; i < key; ++i) offset += l.keys[i].width;
    return offset;
}
constexpr uint32_t metricKeyOffset(const KeyedLayout& l) { return keyOffset(l, l.keyCount); }
constexpr uint32_t valuesOffset(const KeyedLayout& l) { return metricKeyOffset(l) + METRIC_KEY_LEN; }
// Byte offset of value row `row` in the record.
constexpr uint32_t rowOffset(const KeyedLayout& l, std::size_t row) {
    return valuesOffset(l) + offsetInValues(l.values, row);
}
constexpr uint32_t recordSize(const KeyedLayout& l) { return valuesOffset(l) + valuesSize(l.values); }
constexpr bool validLayout(const KeyedLayout& l) {
    for (std::size_t i = 0; i < l.keyCount; ++i)
        for (std::size_t j = 0; j < l.values.count; ++j)
            if (l.keys[i].element == l.values.rows[j].element) return false;
    return uniqueElements(l.values) && knownTypes(l.values);
}

// node, sensor, the key fields, metric_key, the values: the whole metric table.
std::vector<MetricsMetadata> metricRows(const KeyedLayout& l);
// The length of that table.
constexpr uint32_t metricRowCount(const KeyedLayout& l) {
    return static_cast<uint32_t>(kNodeHeadRowCount + l.keyCount + l.values.count);
}

// Writes the node and sensor names into the first 100 bytes of record.
void fillNameHead(unsigned char* record, const char (&nodeName)[MAX_NODE_NAME_LEN], const std::string& sensorName);

// Copies every key field that has a reply key from the record's main part
// (an absent string leaves the field zero) and chains the present ones.
KeyChain fillReplyKeys(const KeyedLayout& l, const KavstatRecord& reply, unsigned char* record, Logger& log);

// The key fields' texts joined by blanks, for the collision message.
std::string keyTexts(const KeyedLayout& l, const unsigned char* record);

void putMetricKey(const KeyedLayout& l, unsigned char* record, const MetricKey& key);

#endif
