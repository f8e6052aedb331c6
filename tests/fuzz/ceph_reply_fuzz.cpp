// The Ceph sensors' reading of a fuzzed proxy reply: parsed into fields and
// written into cluster and pool records.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "ipfix/MetricKey.h"
#include "sensors/ceph/CephSensor.h"
#include "util/FNV1AHash.h"

namespace {

void checkRecords(const CephSensorDef& def, const CephLines& lines) {
    RecordArray<uint8_t> out;
    const size_t records = fillCephRecords(def, "CephFuzz", lines, out);
    const size_t size = recordSize(def.layout);
    FUZZ_CHECK(records <= lines.size() && out.size() == records * size);
    // Only lines with the cluster's name and every key field make records.
    size_t keyed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view value;
        bool hasKeys = lines[i].find("cluster_name", value);
        for (size_t k = 0; k < def.layout.keyCount; ++k) hasKeys = hasKeys && lines[i].find(def.layout.keys[k].replyKey, value);
        keyed += hasKeys ? 1 : 0;
    }
    FUZZ_CHECK(records == keyed);
    for (size_t r = 0; r < records; ++r) {
        const uint8_t* rec = out.data() + r * size;
        FUZZ_CHECK(rec[CEPH_NAME_LEN - 1] == 0);  // every name field keeps its NUL
        MetricKey key;
        std::memcpy(&key, rec + metricKeyOffset(def.layout), sizeof key);
        FUZZ_CHECK(key.nodeID == FNV1AHash32(rec, CEPH_NAME_LEN));
        FUZZ_CHECK(key.sensorID == def.id);
    }
}

}  // namespace

KELVO_FUZZ_TARGET(ceph_reply) {
    // The reply as the client hands it over (tests/fuzz/ceph_stub_fuzz.cpp
    // fuzzes that reading through the client itself).
    const CephLines lines = parseCephReply(std::string_view(reinterpret_cast<const char*>(data), size));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view previous;
        for (const PairGroups::Pair field : lines[i]) {
            FUZZ_CHECK(!field.name.empty() && !field.value.empty());
            FUZZ_CHECK(field.name.find_first_of(":,\n") == std::string_view::npos &&
                       field.value.find_first_of(":,\n") == std::string_view::npos);
            FUZZ_CHECK(previous < field.name);  // sorted, each key once
            previous = field.name;
        }
    }
    checkRecords(cephClusterDef(), lines);
    checkRecords(cephPoolDef(), lines);
    return 0;
}
