// Flash-module capacities of the cluster: one record per physical disk (set 0)
// and one per declustered array (set 1), each named with its recovery group.
#include <string>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/ClusterKeySet.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VeskCounterSensor.h"

namespace {

enum Set { PdiskSet, DaSet };

// What differs between the two sets.
struct SetDef {
    const char* request;
    const char* nameKey;        // reply key of the disk or array name
    const char* nameMetric;
    uint16_t nameElement;
    const char* valuePrefix;
    uint16_t firstValueElement;
};
const SetDef kSets[] = {
    {"kavstat pdisk_s", "_p_", "vesk_pdisk_name", 13014, "vesk_plov_pdisk_", 15125},
    {"kavstat da_s", "_da_", "vesk_declustered_array_name", 13013, "vesk_plov_da_", 15132},
};

// The capacities, in record order: metric suffix and reply key.
struct Capacity {
    const char* suffix;
    const char* key;
};
const Capacity kCapacities[] = {
    {"capacity", "_c_"},           {"used_capacity", "_uc_"},
    {"physical_capacity", "_pc_"}, {"used_physical_capacity", "_upc_"},
    {"logical_capacity", "_lc_"},  {"used_logical_capacity", "_ulc_"},
};
constexpr size_t kCapacityCount = sizeof kCapacities / sizeof kCapacities[0];
constexpr uint32_t kRowsPerSet = 5 + kCapacityCount + 1;

struct Table {
    std::vector<MetricsMetadata> rows;
    std::vector<uint32_t> perSet{kRowsPerSet, kRowsPerSet};
};

const Table& plovTable() {
    static const Table table = [] {
        Table t;
        for (const SetDef& s : kSets) {
            t.rows.push_back(metricRow("vesk_cluster_name", vesk_clustername, DT_STRING, 64, SEMTYPE_IDENTIFIER));
            t.rows.push_back(metricRow("sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER));
            t.rows.push_back(metricRow("vesk_recovery_group_name", 13012, DT_STRING, 64, SEMTYPE_IDENTIFIER));
            t.rows.push_back(metricRow(s.nameMetric, s.nameElement, DT_STRING, 64, SEMTYPE_IDENTIFIER));
            t.rows.push_back(metricRow("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY));
            uint16_t element = s.firstValueElement;
            for (const Capacity& c : kCapacities)
                t.rows.push_back(metricRow((std::string(s.valuePrefix) + c.suffix).c_str(), element++, DT_UINT_64, 8,
                                           SEMTYPE_QUANTITY));
            t.rows.push_back(metricRow((std::string(s.valuePrefix) + "state").c_str(), element, DT_UINT_64, 8,
                                       SEMTYPE_QUANTITY));
        }
        return t;
    }();
    return table;
}

}  // namespace

class SensorVeskPLOV : public VeskCounterSensor {
public:
    // The record of both sets; nameField holds the disk or the array name.
    struct PlovRecord {
        char veskClusterName[64];
        char sensorName[MAX_SENSOR_NAME_LEN];
        char veskRGName[64];
        char nameField[64];
        MetricKey metricKey;
        uint64_t capacities[kCapacityCount];  // big-endian
        uint32_t state;                       // always 0; with the 4 bytes after it, the state metric
        uint32_t stateRest;
    };
    static_assert(sizeof(PlovRecord) == 296, "flash-module record is 296 bytes");

    SensorVeskPLOV()
        // No common request: each set sends its own query.
        : VeskCounterSensor(SensorID::VeskPLOV, "", plovTable().rows, plovTable().perSet) {
        metricDataSets[PdiskSet] = {0, sizeof(PlovRecord), nullptr};
        metricDataSets[DaSet] = {0, sizeof(PlovRecord), nullptr};
    }
    static AbstractSensor* generate() { return new SensorVeskPLOV(); }

    int32_t init() override { return counters.acquire() ? 0 : -1; }
    const dataSet_t* getMetricData() override;

private:
    bool querySet(Set set, SourceLadder& ladder);
    void fillSet(Set set, const RecordList_t& records);

    dataSet_t metricDataSets[2];
    std::vector<PlovRecord> records[2];
    std::string veskClusterName;
};

const dataSet_t* SensorVeskPLOV::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    sourceOK = true;
    getLocalClusterName(veskClusterName);
    log->logDebug("veskClusterName = %s", veskClusterName.c_str());
    bool good = sourceOK;
    if (good && !counters.isHeld()) {
        ladder.fail(*log, "Cannot connect to kavstat, no metrics to report.");
        good = false;
    }
    // The array query is not sent when the disk query failed.
    good = good && querySet(PdiskSet, ladder) && querySet(DaSet, ladder);
    if (good) {
        ladder.succeed(*log);
    } else {
        // Records of a set filled earlier in this poll are not sent either.
        for (Set set : {PdiskSet, DaSet}) {
            metricDataSets[set].numSets = 0;
            records[set].clear();
        }
        sourceOK = false;
    }
    ladder.endPoll();
    firstRun = false;
    return metricDataSets;
}

bool SensorVeskPLOV::querySet(Set set, SourceLadder& ladder) {
    const std::string request = kSets[set].request;
    CounterPoll poll = counters.query(request, *log);
    if (poll.verdict == CounterVerdict::ErrorReply)
        ladder.fail(*log, request + " error: " + poll.response->getName() + ", no metrics to report.");
    // A reply that cannot be read at all counts as return code 99.
    int32_t rc = 99;
    if (poll.verdict == CounterVerdict::Good || poll.verdict == CounterVerdict::BadReturnCode) rc = poll.returnCode;
    if (rc != 0) {
        ladder.fail(*log, "Error from " + request + ": _rc_ " + std::to_string(rc) + ", no metrics to report.");
        return false;
    }
    fillSet(set, *poll.response->getRecordList());
    return true;
}

void SensorVeskPLOV::fillSet(Set set, const RecordList_t& replyRecords) {
    std::vector<PlovRecord>& out = records[set];
    if (out.size() != replyRecords.size()) out.assign(replyRecords.size(), PlovRecord{});
    ClusterKeySet keys;
    for (size_t i = 0; i < replyRecords.size(); ++i) {
        const KavstatRecord& reply = replyRecords[i];
        PlovRecord& rec = out[i];
        rec = PlovRecord{};
        putName(rec.veskClusterName, veskClusterName);
        putName(rec.sensorName, set == PdiskSet ? getName() : std::string("VeskPLOVDA"));
        // A missing name leaves its field empty and out of the key.
        uint32_t key = 0;
        if (const char* rg = reply.getStrMain("_rg_", *log)) {
            putName(rec.veskRGName, rg);
            key = hashNameField(rec.veskRGName);
        }
        if (const char* name = reply.getStrMain(kSets[set].nameKey, *log)) {
            putName(rec.nameField, name);
            key = FNV1AHashAppend32(key, rec.nameField, sizeof rec.nameField);
        }
        key = keys.claim(key, [&] {
            log->logError("Hash collision in sensor %s while computing metric key for: %s %s", getName().c_str(),
                          rec.veskRGName, rec.nameField);
        });
        rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), key, SensorID::VeskPLOV);
        for (size_t c = 0; c < kCapacityCount; ++c) reply.getInt64Main(kCapacities[c].key, rec.capacities[c], *log);
    }
    metricDataSets[set].numSets = static_cast<uint32_t>(out.size());
    metricDataSets[set].data = out.data();
}

static RegisterSensorGenerator<SensorVeskPLOV> registerSensorVeskPLOV(SensorID::VeskPLOV, SensorVeskPLOV::generate);
