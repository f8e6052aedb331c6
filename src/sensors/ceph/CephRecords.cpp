#include "sensors/ceph/CephRecords.h"

#include "sensors/ClusterKeySet.h"
#include "util/FNV1AHash.h"

MetricTables cephMetricTables(const CephLayout& l) {
    MetricTables tables = metricTablesOf(l);
    tables.rows[0] = keyMetricRow("cluster_name", ceph_cl_name, CEPH_NAME_LEN);
    return tables;
}

std::string_view cephValue(const CephFields& line, const char* key) {
    std::string_view value = "";
    line.find(key, value);
    return value;
}

namespace {

// A line without the keys of the sensor's records answers another query (a
// cluster line taken for a pool reply) or is no record at all (a status line,
// junk): it makes no record. A nameless cluster with no capacity would tell a
// collector of a cluster that is not there.
bool hasKeyFields(const CephLayout& l, const CephFields& line) {
    std::string_view value;
    if (!line.find("cluster_name", value)) return false;
    for (std::size_t i = 0; i < l.keyCount; ++i)
        if (!line.find(l.keys[i].replyKey, value)) return false;
    return true;
}

}  // namespace

void fillCephValues(const ValueTable<CephKey>& t, const CephFields& line, unsigned char* valuesStart) {
    for (std::size_t i = 0; i < t.count; ++i)
        storeUnsigned(valuesStart + offsetInValues(t, i), widthOf(t.rows[i].type),
                      parseCephNumber(cephValue(line, t.rows[i].source.replyKey)));
}

std::size_t fillCephRecords(const CephSensorDef& def, const std::string& sensorName, const CephLines& lines,
                            RecordArray<uint8_t>& out) {
    const CephLayout& l = def.layout;
    const uint32_t size = recordSize(l);
    // Room for the lines that make a record only: a flood of other lines must
    // not leave a large array behind.
    std::size_t keyed = 0;
    for (std::size_t r = 0; r < lines.size(); ++r) keyed += hasKeyFields(l, lines[r]);
    uint8_t* const first = out.prepare(keyed * size);
    std::size_t records = 0;
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const CephFields line = lines[r];
        if (!hasKeyFields(l, line)) continue;
        unsigned char* record = first + records++ * size;
        fillNameHead(record, cephValue(line, "cluster_name"), sensorName);
        KeyChain keys;
        for (std::size_t i = 0; i < l.keyCount; ++i) {
            putKeyText(l, record, i, cephValue(line, l.keys[i].replyKey));
            keys.add(reinterpret_cast<const char*>(record + keyOffset(l, i)), l.keys[i].width);
        }
        putMetricKey(l, record, makeMetricKey(FNV1AHash32(record, CEPH_NAME_LEN), keys.value(), def.id));
        fillCephValues(l.values, line, record + valuesOffset(l));
    }
    return records;
}
