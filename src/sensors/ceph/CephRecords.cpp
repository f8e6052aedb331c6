#include "sensors/ceph/CephRecords.h"

#include <endian.h>

#include <algorithm>
#include <cstring>

#include "ipfix/MetricKey.h"
#include "sensors/RecordWriter.h"
#include "util/FNV1AHash.h"

namespace {

MetricsMetadata metaRow(const char* name, uint16_t id, DataTypeID type, uint32_t len, SemanticType semantic) {
    MetricsMetadata row{};
    putName(row.metricName, name);
    row.metricID = id;
    row.metricType = type;
    row.metricLen = static_cast<uint16_t>(len);
    row.metricSemantic = semantic;
    return row;
}

// A missing key reads as an empty text: an empty name, the number 0.
std::string_view valueOf(const CephFields& line, const char* key) {
    std::string_view value = "";
    line.find(key, value);
    return value;
}

}  // namespace

std::vector<MetricsMetadata> cephMetricTable(const CephSensorDef& def) {
    std::vector<MetricsMetadata> table = {
        metaRow("cluster_name", ceph_cl_name, DT_STRING, CEPH_NAME_LEN, SEMTYPE_IDENTIFIER),
        metaRow("sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER)};
    if (def.poolKeyed) table.push_back(metaRow("pool_name", ceph_pool_name, DT_STRING, CEPH_NAME_LEN, SEMTYPE_IDENTIFIER));
    table.push_back(metaRow("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY));
    for (std::size_t i = 0; i < def.rowCount; ++i)
        table.push_back(metaRow(def.rows[i].metricName, def.rows[i].element, DT_UINT_64, 8, def.rows[i].semantic));
    return table;
}

void fillCephRecords(const CephSensorDef& def, const std::string& sensorName, const CephLines& lines,
                     std::vector<uint8_t>& out) {
    const std::size_t size = cephRecordSize(def);
    out.resize(lines.size() * size);
    std::fill(out.begin(), out.end(), 0);
    for (std::size_t r = 0; r < lines.size(); ++r) {
        char* rec = reinterpret_cast<char*>(out.data() + r * size);
        const CephFields line = lines[r];
        char* cluster = rec;
        putName(cluster, CEPH_NAME_LEN, valueOf(line, "cluster_name"));
        putName(rec + CEPH_NAME_LEN, MAX_SENSOR_NAME_LEN, sensorName);
        std::size_t at = CEPH_NAME_LEN + MAX_SENSOR_NAME_LEN;
        uint32_t poolHash = 0;
        if (def.poolKeyed) {
            putName(rec + at, CEPH_NAME_LEN, valueOf(line, "pool_name"));
            poolHash = FNV1AHash32(rec + at, CEPH_NAME_LEN);
            at += CEPH_NAME_LEN;
        }
        const MetricKey key = makeMetricKey(FNV1AHash32(cluster, CEPH_NAME_LEN), poolHash, def.id);
        std::memcpy(rec + at, &key, sizeof key);
        at += sizeof key;
        for (std::size_t i = 0; i < def.rowCount; ++i, at += 8) {
            const uint64_t value = htobe64(parseCephNumber(valueOf(line, def.rows[i].replyKey)));
            std::memcpy(rec + at, &value, sizeof value);
        }
    }
}
