/*
 * Polls one kavstat query and turns its reply into fixed-length records, with the keys written by
 * a subclass and the caching values written here. getMetricData runs the poll and, on a good
 * reply, hands the records to fillRecords, which gets room through the subclass's hooks, zeroes it
 * and fills one slot per accepted record. The values come from a table of scalars and a list of
 * operation names, both tied to the layout of VeskQVRDataSet. The buffer outlives the poll, and
 * shutdown gives it back.
 */
#include "sensors/vesk/SensorVeskQVRBase.h"

#include <cstddef>
#include <cstring>

#include "sensors/vesk/RecordArray.h"

#include "sensors/vesk/CounterTable.h"

namespace {

struct QvrScalar {
    const char* key;
    DataTypeID type;
    std::size_t offset;
};

#define QVR_FIELD(key, type, field) {key, type, offsetof(VeskQVRDataSet, field)}
// Each type must be as wide as its field. The two 32-bit fields share eight bytes, at offsets 112
// and 116, so a 64-bit type on the first would overwrite the second.
constexpr QvrScalar kQvrScalars[] = {
    QVR_FIELD("_br_", DT_UINT_64, bytesReadCacheMiss),   QVR_FIELD("_bw_", DT_UINT_64, bytesWrittenCacheUpd),
    QVR_FIELD("_ne_", DT_UINT_64, opsExpired),           QVR_FIELD("_nf_", DT_UINT_64, opsForced),
    QVR_FIELD("_ns_", DT_UINT_64, opsSync),              QVR_FIELD("_nr_", DT_UINT_64, opsRevoked),
    QVR_FIELD("_btw_", DT_UINT_64, bytesPending),        QVR_FIELD("_nme_", DT_UINT_64, totNumOps),
    QVR_FIELD("_ws_", DT_FPMICRO_64, gwQueueShortestWait), QVR_FIELD("_wl_", DT_FPMICRO_64, gwQueueLongestWait),
    QVR_FIELD("_wa_", DT_FPMICRO_64, gwQueueAvgWait),    QVR_FIELD("_tr_", DT_FPMICRO_64, totReadTime),
    QVR_FIELD("_tw_", DT_FPMICRO_64, totWriteTime),      QVR_FIELD("_hcn_", DT_UINT_64, totConnEsta),
    QVR_FIELD("_hdi_", DT_UINT_32, totConnBroken),       QVR_FIELD("_fex_", DT_UINT_32, totFilesetExpired),
    QVR_FIELD("_qme_", DT_UINT_64, queueUsedMemory),     QVR_FIELD("_nqm_", DT_UINT_64, numQueuedMsgs),
};
#undef QVR_FIELD

// Position and spelling both matter: the index picks the slot in the record, and the name between
// underscores is the reply key, as in "_lookup_".
constexpr const char* kQvrOperations[kQvrOperationCount] = {
    "lookup", "getattr", "readdir", "readlink", "create", "mkdir",   "mknod",    "remove",
    "rmdir",  "rename",  "chmod",   "trunc",    "chown",  "stime",   "link",     "symlink",
    "setattr", "setxattr", "open",  "close",    "read",   "readsplit", "writesplit", "write",
};

}  // namespace

const char* const* qvrOperationNames() { return kQvrOperations; }

void fillQVRValues(const KavstatRecord& record, unsigned char* dst, Logger& log) {
    std::memset(dst, 0, sizeof(VeskQVRDataSet));
    for (const QvrScalar& value : kQvrScalars)
        readCounterValue(record, {ReplyPart::Main, value.key}, value.type, dst + value.offset, log);
    for (uint32_t op = 0; op < kQvrOperationCount; ++op) {
        uint64_t values[kQvrOperationValues] = {};
        // A short or missing array stays zero: the getter may leave partial values behind.
        if (!record.getInt64ArrayMain(std::string("_") + kQvrOperations[op] + "_", values, kQvrOperationValues, log))
            continue;
        // The scalars take 136 bytes and each operation 40, so "create", index 4, lands at 136 + 4
        // * 40 = 296. The copy goes by bytes because dst may have any alignment.
        std::memcpy(dst + offsetof(VeskQVRDataSet, operations) + sizeof values * op, values, sizeof values);
    }
}

SensorVeskQVRBase::SensorVeskQVRBase(const std::vector<MetricsMetadata>& rows,
                                     const std::vector<uint32_t>& rowsPerSensor, SensorID::SensorID sid,
                                     const char* request, uint32_t recordLength)
    : VeskCounterSensor(sid, request, rows, rowsPerSensor), veskQVRMetricDataSet{0, recordLength, nullptr} {}

// Records are not freed here: the subclass part is already gone, so its freeQVRMetricData can no
// longer be reached. That is left to shutdown.
SensorVeskQVRBase::~SensorVeskQVRBase() = default;

const dataSet_t* SensorVeskQVRBase::getMetricData() {
    const auto start = now();
    SourceLadder ladder(sourceOK, sourcePrevOK);
    // Reset before the query, so a failed poll returns an empty set, not the records of the last
    // one.
    veskQVRMetricDataSet.numSets = 0;
    CounterPoll poll;
    if (pollCounters(poll, ladder)) fillRecords(*poll.response->getRecordList());
    poll.response.reset();
    warnIfSlow(start, "SensorVeskQVR*");
    ladder.endPoll();
    return &veskQVRMetricDataSet;
}

void SensorVeskQVRBase::fillRecords(const RecordList_t& records) {
    const uint32_t count = static_cast<uint32_t>(records.size());
    keepOrReallocate(veskQVRMetricData, allocatedSets, count, [this] { freeQVRMetricData(); },
                     [this](uint32_t n) { return allocateQVRMetricData(n); });
    // Slots of skipped records and bytes of earlier polls must not reach a collector.
    std::memset(veskQVRMetricData, 0, static_cast<std::size_t>(count) * veskQVRMetricDataSet.setLength);
    startNewRecordSet();
    uint32_t index = 0;
    for (RecordListIterator_t it = records.begin(); it != records.end(); ++it) {
        // A rejected record does not advance index, so the next one takes its slot. Of three
        // records with the second rejected, slots 0 and 1 are used and numSets is 2.
        if (!fillInKeys(index, it)) continue;
        fillQVRValues(*it, reinterpret_cast<unsigned char*>(getQVRMetricPtr(index)), logger());
        ++index;
    }
    veskQVRMetricDataSet.numSets = index;
    veskQVRMetricDataSet.data = veskQVRMetricData;
}

int32_t SensorVeskQVRBase::shutdown() {
    VeskCounterSensor::shutdown();
    freeQVRMetricData();
    veskQVRMetricData = nullptr;
    // The count has to fall together with the pointer, or it would still promise room that has
    // been freed.
    allocatedSets = 0;
    veskQVRMetricDataSet.numSets = 0;
    veskQVRMetricDataSet.data = nullptr;
    return 0;
}
