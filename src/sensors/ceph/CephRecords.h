#ifndef KELVO_SENSORS_CEPH_CEPHRECORDS_H
#define KELVO_SENSORS_CEPH_CEPHRECORDS_H

// The Ceph sensors as tables: the request word, whether records are keyed by
// a pool, and one row per number field. Shared code derives the metric table,
// the record size and the writing of records from a definition.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "ipfix/SensorID.h"
#include "sensors/ceph/CephReplyParser.h"

// Widths of the name fields of a Ceph record.
constexpr uint32_t CEPH_NAME_LEN = 64;
enum CephElementID : uint16_t { ceph_pool_name = 14310 };

// One number field: the reply key it is read from and how it is described.
struct CephNumberRow {
    const char* replyKey;
    const char* metricName;
    uint16_t element;
    SemanticType semantic;
};

struct CephSensorDef {
    SensorID::SensorID id;
    const char* request;  // the query word sent to the proxy
    bool poolKeyed;       // records carry a pool name, whose field hash keys them
    const CephNumberRow* rows;
    std::size_t rowCount;
};

// Head fields: cluster name and sensor name, the pool name when pool-keyed, the key.
constexpr std::size_t cephHeadSize(const CephSensorDef& def) {
    return CEPH_NAME_LEN + MAX_SENSOR_NAME_LEN + (def.poolKeyed ? CEPH_NAME_LEN : 0) + METRIC_KEY_LEN;
}
constexpr std::size_t cephRecordSize(const CephSensorDef& def) { return cephHeadSize(def) + 8 * def.rowCount; }
constexpr bool cephElementsUnique(const CephSensorDef& def) {
    for (std::size_t i = 0; i < def.rowCount; ++i)
        for (std::size_t j = i + 1; j < def.rowCount; ++j)
            if (def.rows[i].element == def.rows[j].element) return false;
    return true;
}

// The metric table of a definition, head rows first, in record order.
std::vector<MetricsMetadata> cephMetricTable(const CephSensorDef& def);

// Writes one record per parsed line into out (resized to the records, all
// bytes written): names NUL-padded and cut to their width, the key in host
// byte order ({hash of the cluster name field, hash of the pool name field or
// 0, sensor id, 0}), numbers big-endian.
void fillCephRecords(const CephSensorDef& def, const std::string& sensorName, const CephLines& lines,
                     std::vector<uint8_t>& out);

#endif
