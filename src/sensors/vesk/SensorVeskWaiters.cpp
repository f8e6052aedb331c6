// Waiters of the file-system service at the moment of the poll, counted per
// time threshold: all of them, by the kind of I/O waited for, and by the type
// of the object waited on.
#include <cstring>

#include "sensors/KeyedRecord.h"
#include "sensors/RecordArray.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedLayout.h"
#include "sensors/vesk/VeskCounterSensor.h"

namespace {

// One record per threshold, named by it.
struct Threshold {
    double seconds;
    const char* name;
};
constexpr Threshold kThresholds[] = {{0.0, "all"},  {0.1, "0.1s"},  {0.2, "0.2s"},  {0.5, "0.5s"},
                                     {1.0, "1.0s"}, {30.0, "30.0s"}, {60.0, "60.0s"}};
constexpr std::size_t kThresholdCount = sizeof kThresholds / sizeof kThresholds[0];

// The counts are the sensor's own, not reply values.
constexpr ValueSource kCounted = kWrittenBySensor;
constexpr KeyField kWaitersKeys[] = {{"waiters_time_threshold", 13010, 16, nullptr}};
// In the order of enum Count.
constexpr CounterRow kWaitersRows[] = {
    // metric name                  element type        semantic              source
    {"vesk_wt_count_all",           14650,  DT_UINT_64, SEMTYPE_DELTACOUNTER, kCounted},
    {"vesk_wt_count_local_io",      14651,  DT_UINT_64, SEMTYPE_DELTACOUNTER, kCounted},
    {"vesk_wt_count_network_io",    14652,  DT_UINT_64, SEMTYPE_DELTACOUNTER, kCounted},
    {"vesk_wt_count_thcond",        14653,  DT_UINT_64, SEMTYPE_DELTACOUNTER, kCounted},
    {"vesk_wt_count_thmutex",       14654,  DT_UINT_64, SEMTYPE_DELTACOUNTER, kCounted},
    {"vesk_wt_count_delay",         14655,  DT_UINT_64, SEMTYPE_DELTACOUNTER, kCounted},
    {"vesk_wt_count_syscall",       14656,  DT_UINT_64, SEMTYPE_DELTACOUNTER, kCounted},
};
constexpr KeyedLayout kWaiters{kWaitersKeys, CounterTable{kWaitersRows}};
static_assert(validLayout(kWaiters), "VeskWaiters table");
static_assert(recordSize(kWaiters) == 184 && valuesOffset(kWaiters) == 128, "VeskWaiters record layout changed");

enum Count { All, LocalDiskIO, NetworkIO, ThCond, ThMutex, Delay, Syscall, kCountKinds };
static_assert(kCountKinds == sizeof kWaitersRows / sizeof kWaitersRows[0], "one row per count");

// Object types 0 to 3 of the tool, in the order of their counts.
constexpr Count kObjectTypeCounts[] = {ThCond, ThMutex, Delay, Syscall};

}  // namespace

class SensorVeskWaiters : public VeskCounterSensor {
public:
    SensorVeskWaiters() : VeskCounterSensor(SensorID::VeskWaiters, "kavstat wt", metricTablesOf(kWaiters)) {}
    static AbstractSensor* generate() { return new SensorVeskWaiters(); }

    const dataSet_t* getMetricData() override;

private:
    using Counts = uint64_t[kThresholdCount][kCountKinds];
    void countWaiter(const KavstatRecord& waiter, Counts& counts);
    void buildRecords(const Counts& counts);

    RecordArray<unsigned char> records;
    dataSet_t dataSet{0, recordSize(kWaiters), nullptr};
};

const dataSet_t* SensorVeskWaiters::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    dataSet.numSets = 0;
    if (pollCounters(poll, ladder)) {
        Counts counts = {};
        const RecordList_t& replies = *poll.response->getRecordList();
        // The first record carries the return code, not a waiter.
        for (std::size_t i = 1; i < replies.size(); ++i) countWaiter(replies[i], counts);
        buildRecords(counts);
    }
    ladder.endPoll();
    return &dataSet;
}

void SensorVeskWaiters::countWaiter(const KavstatRecord& waiter, Counts& counts) {
    const char* reason = waiter.getStrMain("_wtr_", logger());
    const char* details = waiter.getStrMain("_wtar_", logger());
    if (reason == nullptr) {
        logger().logInfo("Input error, waitReason is null, skipping record entry");
        return;
    }
    if (details == nullptr) {
        logger().logInfo("Input error, waitReasonDetails is null, skipping entry");
        return;
    }
    uint16_t objectType = 0;
    uint64_t seconds = 0, nanoSeconds = 0;
    waiter.getInt16Main("_wot_", objectType, logger());
    waiter.getInt64Main("_wts_", seconds, logger());
    waiter.getInt64Main("_wtns_", nanoSeconds, logger());
    objectType = loadBigEndian(objectType);
    const double waited = static_cast<double>(loadBigEndian(seconds)) + loadBigEndian(nanoSeconds) / 1e9;

    // A network wait is never also a local one, whatever its details say.
    Count ioKind = kCountKinds;
    if (std::strstr(reason, "RPC wait") != nullptr)
        ioKind = NetworkIO;
    else if (std::strstr(details, "for I/O completion") != nullptr)
        ioKind = LocalDiskIO;
    const Count typeKind = objectType < 4 ? kObjectTypeCounts[objectType] : kCountKinds;

    for (std::size_t k = 0; k < kThresholdCount; ++k) {
        if (waited < kThresholds[k].seconds) continue;
        ++counts[k][All];
        if (typeKind != kCountKinds) ++counts[k][typeKind];
        if (ioKind != kCountKinds) ++counts[k][ioKind];
    }
}

void SensorVeskWaiters::buildRecords(const Counts& counts) {
    constexpr uint32_t length = recordSize(kWaiters);
    unsigned char* bytes = records.prepare(kThresholdCount * length);
    for (std::size_t k = 0; k < kThresholdCount; ++k) {
        unsigned char* record = bytes + k * length;
        // The seven names differ, so their keys need no collision check.
        fillKeyedRecordHead(kWaiters, record, kThresholds[k].name, nodeName, nodeID, getName(), sensorID);
        storeRowValues(kWaiters.values, counts[k], record + valuesOffset(kWaiters));
    }
    dataSet.data = bytes;
    dataSet.numSets = static_cast<uint32_t>(kThresholdCount);
}

static RegisterSensorGenerator<SensorVeskWaiters> registerSensorVeskWaiters(SensorID::VeskWaiters,
                                                                            SensorVeskWaiters::generate);
