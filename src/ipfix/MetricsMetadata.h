#ifndef KELVO_IPFIX_METRICSMETADATA_H
#define KELVO_IPFIX_METRICSMETADATA_H

#include <cstdint>

#include "ipfix/DataTypes.h"

// Field widths shared by every sensor record.
constexpr uint32_t MAX_NODE_NAME_LEN = 64;
constexpr uint32_t MAX_SENSOR_NAME_LEN = 36;
constexpr uint32_t MAX_METRIC_NAME_LEN = 40;
constexpr uint32_t METRIC_KEY_LEN = 12;

// Private enterprise number carried by every exported template field.
constexpr uint32_t ENTERPRISE_ID_Orvane = 2;

// IPFIX element IDs that every sensor shares.
enum CommonElementID : uint16_t {
    information_element = 2,    // metadata template: the metric's element ID
    node_name = 100,            // 64-byte node name, first field of node-level records
    sensor_name = 101,          // 36-byte sensor name
    meta_metric_name = 102,     // metadata template: 40-byte metric name
    meta_metric_type = 103,     // metadata template: DataTypeID
    meta_metric_len = 104,      // metadata template: field length
    meta_metric_semantic = 105, // metadata template: SemanticType
    metric_key = 106,           // 12-byte MetricKey
    vesk_clustername = 13004,   // 64-byte cluster name of the file-system cluster sensors
    ceph_cl_name = 14300,       // 64-byte cluster name of the Ceph sensors
};

// One row of a sensor's metric table. With the four numbers in network byte
// order the same 48 bytes are one metadata record on the wire.
struct MetricsMetadata {
    char metricName[MAX_METRIC_NAME_LEN];  // NUL-padded; 40 characters leave no NUL
    uint16_t metricID;                     // IPFIX element ID
    uint16_t metricType;                   // DataTypeID
    uint16_t metricLen;                    // field width in the record, bytes
    uint16_t metricSemantic;               // SemanticType
};
typedef MetricsMetadata metaMetricsData_t;

// A table row in host order; the name is cut to 39 characters and NUL-padded.
inline MetricsMetadata metricRow(const char* name, uint16_t id, uint16_t type, uint16_t len, uint16_t semantic) {
    MetricsMetadata r{};
    for (uint32_t i = 0; i + 1 < MAX_METRIC_NAME_LEN && name[i] != '\0'; ++i) r.metricName[i] = name[i];
    r.metricID = id;
    r.metricType = type;
    r.metricLen = len;
    r.metricSemantic = semantic;
    return r;
}
static_assert(sizeof(MetricsMetadata) == 48, "metadata record is 48 bytes on the wire");

// One IPFIX template field, host byte order.
struct FieldSpecifier {
    uint16_t fieldType;      // element ID
    uint16_t fieldLen;       // bytes
    uint32_t enterprise_id;  // 0 = no enterprise number
};
static_assert(sizeof(FieldSpecifier) == 8, "field specifier is 8 bytes");

inline bool operator==(const FieldSpecifier& a, const FieldSpecifier& b) {
    return a.fieldType == b.fieldType && a.fieldLen == b.fieldLen &&
           a.enterprise_id == b.enterprise_id;
}

// One block of records of one virtual sensor. The records belong to the
// sensor and stay valid until its next poll; numSets 0 = nothing to send.
struct dataSet_t {
    uint32_t numSets;    // number of records
    uint32_t setLength;  // bytes per record
    const void* data;    // first record
};

#endif
