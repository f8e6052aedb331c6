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

void checkRecords(const CephSensorDef& def, const std::vector<CephFields>& lines) {
    std::vector<uint8_t> out;
    fillCephRecords(def, "CephFuzz", lines, out);
    const size_t size = cephRecordSize(def);
    FUZZ_CHECK(out.size() == lines.size() * size);
    for (size_t r = 0; r < lines.size(); ++r) {
        const uint8_t* rec = out.data() + r * size;
        FUZZ_CHECK(rec[CEPH_NAME_LEN - 1] == 0);  // every name field keeps its NUL
        MetricKey key;
        std::memcpy(&key, rec + cephHeadSize(def) - sizeof key, sizeof key);
        FUZZ_CHECK(key.nodeID == FNV1AHash32(rec, CEPH_NAME_LEN));
        FUZZ_CHECK(key.sensorID == def.id);
    }
}

}  // namespace

KELVO_FUZZ_TARGET(ceph_reply) {
    // The reply as the client hands it over (tests/fuzz/ceph_stub_fuzz.cpp
    // fuzzes that reading through the client itself).
    const std::vector<CephFields> lines = parseCephReply(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const CephFields& fields : lines)
        for (const auto& field : fields) FUZZ_CHECK(!field.first.empty() && !field.second.empty());
    checkRecords(cephClusterDef(), lines);
    checkRecords(cephPoolDef(), lines);
    return 0;
}
