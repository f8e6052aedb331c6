#ifndef KELVO_SENSORS_RECORDLAYOUT_H
#define KELVO_SENSORS_RECORDLAYOUT_H

// Record layouts as data, for every sensor family: one row per value gives its
// wire identity and where the value comes from, in the terms of the source's
// reader (a counter-reply key, a command-output column ...). The metric table,
// the offsets and the record size derive from the rows; the checks below run
// when the program is built. Reading values is the readers' business
// (CounterTable.h for counter replies, CommandRowValues.h for command rows).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ipfix/DataTypes.h"
#include "ipfix/MetricKey.h"
#include "ipfix/MetricsMetadata.h"
#include "sensors/NodeRecordHead.h"

// Unsigned integers of 2, 4 or 8 bytes, a time sent as fixed-point microseconds,
// or a value sent as fixed-point hundredths.
constexpr uint32_t widthOf(DataTypeID type) {
    return type == DT_UINT_16                              ? 2
           : type == DT_UINT_32 || type == DT_FPCENTI_32   ? 4
           : type == DT_UINT_64 || type == DT_FPMICRO_64   ? 8
                                                           : 0;
}

// Writes the parts one after the other into name, NUL-terminated, for
// metric names built when the program is: a name too long for its array
// writes past it, which fails the build.
template <std::size_t N>
constexpr void joinName(char (&name)[N], std::initializer_list<const char*> parts) {
    std::size_t length = 0;
    for (const char* part : parts)
        for (const char* c = part; *c != '\0'; ++c) name[length++] = *c;
    name[length] = '\0';
}

// One value of a record; Source says where its reader finds it.
template <class Source>
struct ValueRow {
    const char* metric;
    uint16_t element;
    DataTypeID type;
    SemanticType semantic;
    Source source;
};

// The value rows of a record, in record order.
template <class Source>
struct ValueTable {
    template <std::size_t N>
    constexpr ValueTable(const ValueRow<Source> (&r)[N]) : rows(r), count(N) {}
    const ValueRow<Source>* rows;
    std::size_t count;
};

// Bytes of the rows before row, i.e. its offset from the first value.
template <class S>
constexpr uint32_t offsetInValues(const ValueTable<S>& t, std::size_t row) {
    uint32_t offset = 0;
    for (std::size_t i = 0; i < row; ++i) offset += widthOf(t.rows[i].type);
    return offset;
}

// Bytes of the value rows alone.
template <class S>
constexpr uint32_t valuesSize(const ValueTable<S>& t) {
    return offsetInValues(t, t.count);
}

// The elements of the node head, which no row may use again.
constexpr bool isHeadElement(uint16_t element) {
    return element == node_name || element == sensor_name || element == metric_key;
}

template <class S>
constexpr bool uniqueElements(const ValueTable<S>& t) {
    for (std::size_t i = 0; i < t.count; ++i) {
        if (isHeadElement(t.rows[i].element)) return false;
        for (std::size_t j = i + 1; j < t.count; ++j)
            if (t.rows[i].element == t.rows[j].element) return false;
    }
    return true;
}

// The source of rows whose values the sensor works out itself and hands to
// storeRowValues in row order.
struct InRowOrder {};

// Hundredths (CPU shares, load averages) are worked out by their sensor: the
// readers of replies and command rows take numbers as they are, and would send
// a count where hundredths are meant. So only InRowOrder rows may have them.
template <class S>
constexpr bool knownType(DataTypeID type) {
    return widthOf(type) != 0 && (type != DT_FPCENTI_32 || std::is_same_v<S, InRowOrder>);
}

template <class S>
constexpr bool knownTypes(const ValueTable<S>& t) {
    for (std::size_t i = 0; i < t.count; ++i)
        if (!knownType<S>(t.rows[i].type)) return false;
    return true;
}

// Records of the node alone: the node head (VeskNodeHdr), then the values.
template <class S>
constexpr uint32_t recordSize(const ValueTable<S>& t) {
    return sizeof(VeskNodeHdr) + valuesSize(t);
}
// Byte offset of row i in such a record.
template <class S>
constexpr uint32_t offsetOf(const ValueTable<S>& t, std::size_t row) {
    return sizeof(VeskNodeHdr) + offsetInValues(t, row);
}

// The first name of a keyed record: the node's, or the file-system cluster's
// for the cluster-level sensors.
enum class NameHead : uint8_t { Node, Cluster };

// One key string of a keyed record. replyKey: the reply key or column the text
// comes from (null: the sensor computes it). missing: for command rows, the
// warning when a row lacks the column (null: the row goes without one);
// {0}, {1} ... stand for the texts of the keys before it.
struct KeyField {
    const char* metric;
    uint16_t element;
    uint32_t width;
    const char* replyKey;
    const char* missing = nullptr;
};

// Keyed records: the first name, the sensor name, the key fields, the metric
// key, then the value rows.
template <class Source>
struct KeyedRecordLayout {
    template <std::size_t K>
    constexpr KeyedRecordLayout(const KeyField (&k)[K], ValueTable<Source> v, NameHead h = NameHead::Node)
        : keys(k), keyCount(K), values(v), head(h) {}
    // Records without key fields: the first name alone keys them.
    constexpr explicit KeyedRecordLayout(ValueTable<Source> v, NameHead h = NameHead::Node)
        : keys(nullptr), keyCount(0), values(v), head(h) {}
    const KeyField* keys;
    std::size_t keyCount;
    ValueTable<Source> values;
    NameHead head;
};

constexpr uint32_t kNameHeadSize = MAX_NODE_NAME_LEN + MAX_SENSOR_NAME_LEN;

template <class S>
constexpr uint32_t keyOffset(const KeyedRecordLayout<S>& l, std::size_t key) {
    uint32_t offset = kNameHeadSize;
    for (std::size_t i = 0; i < key; ++i) offset += l.keys[i].width;
    return offset;
}
template <class S>
constexpr uint32_t metricKeyOffset(const KeyedRecordLayout<S>& l) {
    return keyOffset(l, l.keyCount);
}
template <class S>
constexpr uint32_t valuesOffset(const KeyedRecordLayout<S>& l) {
    return metricKeyOffset(l) + METRIC_KEY_LEN;
}
// Byte offset of value row `row` in the record.
template <class S>
constexpr uint32_t rowOffset(const KeyedRecordLayout<S>& l, std::size_t row) {
    return valuesOffset(l) + offsetInValues(l.values, row);
}
template <class S>
constexpr uint32_t recordSize(const KeyedRecordLayout<S>& l) {
    return valuesOffset(l) + valuesSize(l.values);
}
// No element twice, no key of zero width, every value of a known type.
template <class S>
constexpr bool validLayout(const KeyedRecordLayout<S>& l) {
    const auto firstName = [&](uint16_t element) { return l.head == NameHead::Cluster && element == vesk_clustername; };
    for (std::size_t j = 0; j < l.values.count; ++j)
        if (firstName(l.values.rows[j].element)) return false;
    for (std::size_t i = 0; i < l.keyCount; ++i) {
        if (l.keys[i].width == 0 || isHeadElement(l.keys[i].element) || firstName(l.keys[i].element)) return false;
        for (std::size_t j = i + 1; j < l.keyCount; ++j)
            if (l.keys[i].element == l.keys[j].element) return false;
        for (std::size_t j = 0; j < l.values.count; ++j)
            if (l.keys[i].element == l.values.rows[j].element) return false;
    }
    return uniqueElements(l.values) && knownTypes(l.values);
}

// The length of a keyed record's metric table.
template <class S>
constexpr uint32_t metricRowCount(const KeyedRecordLayout<S>& l) {
    return static_cast<uint32_t>(kNodeHeadRowCount + l.keyCount + l.values.count);
}

MetricsMetadata metricRow(const char* name, uint16_t element, DataTypeID type, SemanticType semantic);
// The row of a key string of width bytes.
MetricsMetadata keyMetricRow(const char* name, uint16_t element, uint32_t width);
// The row of a record's first name (node or cluster).
MetricsMetadata nameHeadRow(NameHead head);

// The metric rows of the values, in record order.
template <class S>
std::vector<MetricsMetadata> metricRows(const ValueTable<S>& t) {
    std::vector<MetricsMetadata> rows;
    rows.reserve(t.count);
    for (std::size_t i = 0; i < t.count; ++i)
        rows.push_back(metricRow(t.rows[i].metric, t.rows[i].element, t.rows[i].type, t.rows[i].semantic));
    return rows;
}

// First name, sensor, the key fields, metric_key, the values: the whole metric table.
template <class S>
std::vector<MetricsMetadata> metricRows(const KeyedRecordLayout<S>& l) {
    std::vector<MetricsMetadata> rows{nameHeadRow(l.head), kNodeHeadRows[1]};
    for (std::size_t i = 0; i < l.keyCount; ++i)
        rows.push_back(keyMetricRow(l.keys[i].metric, l.keys[i].element, l.keys[i].width));
    rows.push_back(kNodeHeadRows[2]);
    std::vector<MetricsMetadata> values = metricRows(l.values);
    rows.insert(rows.end(), values.begin(), values.end());
    return rows;
}

// A sensor's metric tables, one per record set, as AbstractSensor takes them.
struct MetricTables {
    std::vector<MetricsMetadata> rows;
    std::vector<uint32_t> setSizes;
};
template <class... Layouts>
MetricTables metricTablesOf(const Layouts&... sets) {
    MetricTables tables;
    for (const std::vector<MetricsMetadata>& set : {metricRows(sets)...}) {
        tables.rows.insert(tables.rows.end(), set.begin(), set.end());
        tables.setSizes.push_back(static_cast<uint32_t>(set.size()));
    }
    return tables;
}

// An unsigned number into a field of width bytes, big-endian.
void storeUnsigned(unsigned char* dst, uint32_t width, uint64_t value);

// Values given in row order (t.count of them) into their fields from valuesStart on.
template <class S>
void storeRowValues(const ValueTable<S>& t, const uint64_t* values, unsigned char* valuesStart) {
    for (std::size_t i = 0; i < t.count; ++i)
        storeUnsigned(valuesStart + offsetInValues(t, i), widthOf(t.rows[i].type), values[i]);
}

// Writes the first name and the sensor name into the first 100 bytes of record.
void fillNameHead(unsigned char* record, std::string_view firstName, const std::string& sensorName);
inline void fillNameHead(unsigned char* record, const char (&nodeName)[MAX_NODE_NAME_LEN],
                         const std::string& sensorName) {
    fillNameHead(record, nodeNameText(nodeName), sensorName);
}

// Key field `key` of record as text (up to its first NUL).
template <class S>
std::string_view keyText(const KeyedRecordLayout<S>& l, const unsigned char* record, std::size_t key) {
    const char* field = reinterpret_cast<const char*>(record + keyOffset(l, key));
    return std::string_view(field, strnlen(field, l.keys[key].width));
}

// The key fields' texts joined by blanks, for the collision message.
template <class S>
std::string keyTexts(const KeyedRecordLayout<S>& l, const unsigned char* record) {
    std::string texts;
    for (std::size_t i = 0; i < l.keyCount; ++i) {
        if (i > 0) texts += ' ';
        texts += keyText(l, record, i);
    }
    return texts;
}

template <class S>
void putKeyText(const KeyedRecordLayout<S>& l, unsigned char* record, std::size_t key, std::string_view text) {
    putName(reinterpret_cast<char*>(record + keyOffset(l, key)), l.keys[key].width, text);
}

template <class S>
void putMetricKey(const KeyedRecordLayout<S>& l, unsigned char* record, const MetricKey& key) {
    std::memcpy(record + metricKeyOffset(l), &key, sizeof key);
}

#endif
