// Flash-module capacities of the cluster: one record per physical disk (set 0)
// and one per declustered array (set 1), each named with its recovery group.
#include <string>

#include "sensors/ClusterKeySet.h"
#include "sensors/CollisionLog.h"
#include "sensors/RecordArray.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedLayout.h"
#include "sensors/vesk/VeskCounterSensor.h"
#include "util/LogExcerpt.h"

namespace {

enum Set { PdiskSet, DaSet };

constexpr ReplyPart M = ReplyPart::Main;
// The tool reports no state: the field stays 0.
constexpr ValueSource kNoState = kWrittenBySensor;

constexpr KeyField kPdiskKeys[] = {
    // metric name                  element width reply key
    {"vesk_recovery_group_name",    13012,  64,   "_rg_"},
    {"vesk_pdisk_name",             13014,  64,   "_p_"},
};
constexpr CounterRow kPdiskRows[] = {
    // metric name                              element type        semantic          source
    {"vesk_plov_pdisk_capacity",                15125,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_c_"}},
    {"vesk_plov_pdisk_used_capacity",           15126,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_uc_"}},
    {"vesk_plov_pdisk_physical_capacity",       15127,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_pc_"}},
    {"vesk_plov_pdisk_used_physical_capacity",  15128,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_upc_"}},
    {"vesk_plov_pdisk_logical_capacity",        15129,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_lc_"}},
    {"vesk_plov_pdisk_used_logical_capacity",   15130,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_ulc_"}},
    {"vesk_plov_pdisk_state",                   15131,  DT_UINT_64, SEMTYPE_QUANTITY, kNoState},
};
constexpr KeyedLayout kPdisk{kPdiskKeys, CounterTable{kPdiskRows}, NameHead::Cluster};
static_assert(validLayout(kPdisk), "VeskPLOV disk table");
static_assert(recordSize(kPdisk) == 296 && valuesOffset(kPdisk) == 240, "VeskPLOV disk record layout changed");

constexpr KeyField kDaKeys[] = {
    // metric name                  element width reply key
    {"vesk_recovery_group_name",    13012,  64,   "_rg_"},
    {"vesk_declustered_array_name", 13013,  64,   "_da_"},
};
constexpr CounterRow kDaRows[] = {
    // metric name                              element type        semantic          source
    {"vesk_plov_da_capacity",                   15132,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_c_"}},
    {"vesk_plov_da_used_capacity",              15133,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_uc_"}},
    {"vesk_plov_da_physical_capacity",          15134,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_pc_"}},
    {"vesk_plov_da_used_physical_capacity",     15135,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_upc_"}},
    {"vesk_plov_da_logical_capacity",           15136,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_lc_"}},
    {"vesk_plov_da_used_logical_capacity",      15137,  DT_UINT_64, SEMTYPE_QUANTITY, {M, "_ulc_"}},
    {"vesk_plov_da_state",                      15138,  DT_UINT_64, SEMTYPE_QUANTITY, kNoState},
};
constexpr KeyedLayout kDa{kDaKeys, CounterTable{kDaRows}, NameHead::Cluster};
static_assert(validLayout(kDa), "VeskPLOV array table");
static_assert(recordSize(kDa) == recordSize(kPdisk), "VeskPLOV array record layout changed");

// What differs between the two sets besides their layouts.
struct SetDef {
    const KeyedLayout& layout;
    const char* request;
    const char* sensorName;  // null: the sensor's own
};
const SetDef kSets[] = {
    {kPdisk, "kavstat pdisk_s", nullptr},
    {kDa, "kavstat da_s", "VeskPLOVDA"},
};

}  // namespace

class SensorVeskPLOV : public VeskCounterSensor {
public:
    // No common request: each set sends its own query.
    SensorVeskPLOV() : VeskCounterSensor(SensorID::VeskPLOV, "", metricTablesOf(kPdisk, kDa)) {}
    static AbstractSensor* generate() { return new SensorVeskPLOV(); }

    // The records are keyed by the cluster, not the node: no node identity.
    int32_t init() override { return counters.acquire() ? 0 : -1; }
    const dataSet_t* getMetricData() override;

private:
    bool querySet(Set set, SourceLadder& ladder, CollisionLog& collisions);
    void fillSet(Set set, const RecordList_t& replies, CollisionLog& collisions);

    dataSet_t metricDataSets[2] = {{0, recordSize(kPdisk), nullptr}, {0, recordSize(kDa), nullptr}};
    RecordArray<unsigned char> records[2];
    std::string veskClusterName;
};

const dataSet_t* SensorVeskPLOV::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    sourceOK = true;
    getLocalClusterName(veskClusterName);
    log->logDebug("veskClusterName = %s", logExcerpt(veskClusterName).c_str());
    bool good = sourceOK;
    if (good && !counters.isHeld()) {
        ladder.fail(*log, "Cannot connect to kavstat, no metrics to report.");
        good = false;
    }
    if (good) {
        CollisionLog collisions(*log, getName());
        // The array query is not sent when the disk query failed.
        good = querySet(PdiskSet, ladder, collisions) && querySet(DaSet, ladder, collisions);
    }
    if (good) {
        ladder.succeed(*log);
    } else {
        // Records of a set filled earlier in this poll are not sent either.
        for (Set set : {PdiskSet, DaSet}) metricDataSets[set].numSets = 0;
        sourceOK = false;
    }
    ladder.endPoll();
    firstRun = false;
    return metricDataSets;
}

bool SensorVeskPLOV::querySet(Set set, SourceLadder& ladder, CollisionLog& collisions) {
    const std::string request = kSets[set].request;
    CounterPoll poll = query(request);
    if (poll.verdict == CounterVerdict::ErrorReply)
        ladder.fail(*log, request + " error: " + logExcerpt(poll.response->getName()) + ", no metrics to report.");
    if (poll.verdict == CounterVerdict::TooManyRecords) {
        ladder.fail(*log, tooManyRecordsText(request, poll));
        return false;
    }
    // A reply that cannot be read at all counts as return code 99.
    int32_t rc = 99;
    if (poll.verdict == CounterVerdict::Good || poll.verdict == CounterVerdict::BadReturnCode) rc = poll.returnCode;
    if (rc != 0) {
        const std::string cause = poll.why.empty() ? "" : ": " + poll.why;
        ladder.fail(*log, "Error from " + request + ": _rc_ " + std::to_string(rc) + ", no metrics to report" + cause +
                              ".");
        return false;
    }
    fillSet(set, *poll.response->getRecordList(), collisions);
    return true;
}

void SensorVeskPLOV::fillSet(Set set, const RecordList_t& replies, CollisionLog& collisions) {
    const SetDef& def = kSets[set];
    const uint32_t count = static_cast<uint32_t>(replies.size());
    const uint32_t length = recordSize(def.layout);
    unsigned char* bytes = records[set].prepare(count * length);
    const std::string sensorName = def.sensorName != nullptr ? def.sensorName : getName();
    // The first name is the cluster's, and so is the metric key's first part.
    char clusterField[MAX_NODE_NAME_LEN];
    putName(clusterField, veskClusterName);
    const uint32_t clusterHash = hashNameField(clusterField);
    ClusterKeySet keys;  // of this set's records
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char* record = bytes + static_cast<std::size_t>(i) * length;
        fillNameHead(record, veskClusterName, sensorName);
        // A missing name leaves its field empty and out of the key.
        const uint32_t key = collisions.claim(keys, fillReplyKeys(def.layout, replies[i], record, logger()).value(),
                                              [&] { return keyTexts(def.layout, record); });
        putMetricKey(def.layout, record, makeMetricKey(clusterHash, key, sensorID));
        fillCounterValues(def.layout.values, replies[i], record + valuesOffset(def.layout), logger());
    }
    metricDataSets[set].numSets = count;
    metricDataSets[set].data = bytes;
}

static RegisterSensorGenerator<SensorVeskPLOV> registerSensorVeskPLOV(SensorID::VeskPLOV, SensorVeskPLOV::generate);
