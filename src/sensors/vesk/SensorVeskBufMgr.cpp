// State of the node's buffer manager: pool and descriptor sizes, prefetch and
// hot-list sizes, and the running counts of allocations, steals and waits.
// The re-access statistics per buffer size are announced but never filled.
#include <cstring>
#include <vector>

#include "sensors/NodeRecordHead.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedLayout.h"
#include "sensors/vesk/VeskCounterSensor.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
// fillRecord walks the rows in this order and reads each value from the reply field named in its
// source. Sizes and current numbers are quantities, which may fall as well as rise; the rows from
// _nBufAllocs_ on are running totals. The two 32-bit rows stand side by side, so together they
// take 8 bytes and the 64-bit value after them starts at a multiple of 8 again.
constexpr CounterRow kBufMgrRows[] = {
    // metric name                          element type        semantic              source
    {"vesk_bufm_tot_poolSizeK",             14750, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_poolSizeK_"}},
    {"vesk_bufm_primaryDescSizeK",          14751, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_primaryDescSizeK_"}},
    {"vesk_bufm_max_prefetchSizeK",         14752, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_maxPrefetchSizeK_"}},
    {"vesk_bufm_max_hotlistSizeK",          14753, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_maxHotListSizeK_"}},
    {"vesk_bufm_cnt_pgAllocator",           14754, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_nPGAllocator_"}},
    {"vesk_bufm_cnt_activeFS",              14755, DT_UINT_32, SEMTYPE_QUANTITY,     {M, "_mountCountTotal_"}},
    {"vesk_bufm_nonStealableSizeK",         14756, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_nonStealableSizeK_"}},
    {"vesk_bufm_curPrefetchSizeK",          14757, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_curPrefetchSizeK_"}},
    {"vesk_bufm_curHotListSizeK",           14758, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_curHotListSizeK_"}},
    {"vesk_bufm_cnt_activeDataBufs",        14759, DT_UINT_64, SEMTYPE_QUANTITY,     {M, "_nDataBufs_"}},
    {"vesk_bufm_cnt_bufAllocs",             14760, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nBufAllocs_"}},
    {"vesk_bufm_cnt_bufSteals",             14761, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nBufSteals_"}},
    {"vesk_bufm_cnt_preStealAttempts",      14762, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nPreStealAttempts_"}},
    {"vesk_bufm_cnt_preStealSuccess",       14763, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nPreStealSuccess_"}},
    {"vesk_bufm_cnt_waits",                 14764, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nWaits_"}},
    {"vesk_bufm_cnt_consecutiveShortages",  14765, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nConsecutiveShortages_"}},
    {"vesk_bufm_cnt_bufStealLooks",         14766, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nBufStealLooks_"}},
    {"vesk_bufm_cnt_bufStealRefRequeue",    14767, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nBufStealRefRequeue_"}},
    {"vesk_bufm_cnt_bufStealRefIgnore",     14768, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_nBufStealRefIgnore_"}},
};
constexpr CounterTable kBufMgr{kBufMgrRows};
static_assert(uniqueElements(kBufMgr) && knownTypes(kBufMgr), "VeskBufMgr table");
// 17 rows of 8 bytes and 2 of 4 bytes make 144, which leaves 112 of the 256 bytes for the head in
// front of them. Changing a row's width alters the sum and stops the build here.
static_assert(recordSize(kBufMgr) == 256, "VeskBufMgr record layout changed");

// Re-access statistics per buffer size: the tool does not report them.
constexpr ValueSource kNeverRead = kWrittenBySensor;
constexpr KeyField kReaccessKeys[] = {{"vesk_bufm_bufsize", 14769, 16, nullptr}};
constexpr CounterRow kReaccessRows[] = {
    {"vesk_bufm_cnt_reaccess",     14770, DT_UINT_64, SEMTYPE_TOTALCOUNTER, kNeverRead},
    {"vesk_bufm_cnt_reaccesSpan",  14771, DT_UINT_64, SEMTYPE_QUANTITY,     kNeverRead},
    {"vesk_bufm_avg_reaccessSpan", 14772, DT_UINT_64, SEMTYPE_QUANTITY,     kNeverRead},
};
constexpr KeyedLayout kReaccess{kReaccessKeys, CounterTable{kReaccessRows}};
static_assert(validLayout(kReaccess) && recordSize(kReaccess) == 152, "VeskBufMgr re-access layout changed");

// The node's counters are a record of the node alone: a keyed record without key fields.
constexpr KeyedLayout kBufMgrRecord{kBufMgr};
// 19 counters and 3 further rows make 22. The re-access record has the same 3 besides its 1 key
// and 3 values, which makes 7.
static_assert(metricRowCount(kBufMgrRecord) == 22 && metricRowCount(kReaccess) == 7, "rows per virtual sensor");

}  // namespace

// Serves two virtual sensors: the first sends at most one record, from a buffer that lives as long
// as the sensor, while the second has metadata but no buffer.
class SensorVeskBufMgr : public VeskCounterSensor {
public:
    SensorVeskBufMgr()
        : VeskCounterSensor(SensorID::VeskBufMgr, "kavstat bufmgr_s", metricTablesOf(kBufMgrRecord, kReaccess)) {}
    static AbstractSensor* generate() { return new SensorVeskBufMgr(); }

    // One poll; never null: the two data sets, the second always empty.
    const dataSet_t* getMetricData() override {
        // Cleared before the query, so a poll that fails at a later step sends no record, although
        // the buffer may still hold old or half-written values.
        metricDataSets[0].numSets = 0;
        metricDataSets[1].numSets = 0;
        SourceLadder ladder(sourceOK, sourcePrevOK);
        CounterPoll poll;
        // front() needs a record in the list, so fillRecord stands behind the && and runs only
        // after pollCounters has returned true. Further records in the reply are not looked at.
        if (pollCounters(poll, ladder) && fillRecord(poll.response->getRecordList()->front()))
            metricDataSets[0].numSets = 1;
        ladder.endPoll();
        return metricDataSets;
    }

private:
    // False when a value is missing: a record of partly zero counters would
    // look like counters reset. Logged on every such poll.
    bool fillRecord(const KavstatRecord& reply) {
        // Zeroed in place, because the buffer is reused from poll to poll. The vector is never
        // resized, so the pointer held in metricDataSets stays valid.
        std::fill(bufmgrData.begin(), bufmgrData.end(), 0);
        fillNodeRecordHead(bufmgrData.data(), nodeName, nodeID, getName(), sensorID);
        for (std::size_t row = 0; row < kBufMgr.count; ++row) {
            const CounterRow& value = kBufMgr.rows[row];
            if (!readCounterValue(reply, value.source, value.type, bufmgrData.data() + offsetOf(kBufMgr, row),
                                  logger())) {
                // Reached at the first value that cannot be read; the later rows are not tried.
                logger().logError("Bad response received for VeskBufMgr sensor, skipping.");
                return false;
            }
        }
        return true;
    }

    // Must be declared before metricDataSets: members are initialised in declaration order, and
    // the first set takes this buffer's address.
    std::vector<unsigned char> bufmgrData = std::vector<unsigned char>(recordSize(kBufMgr));
    dataSet_t metricDataSets[2] = {{0, recordSize(kBufMgr), bufmgrData.data()}, {0, recordSize(kReaccess), nullptr}};
};

// Built during static initialisation; it ties the sensor ID to generate, so the sensor needs no
// other mention in this code.
static RegisterSensorGenerator<SensorVeskBufMgr> registerSensorVeskBufMgr(SensorID::VeskBufMgr,
                                                                          SensorVeskBufMgr::generate);
