// Waiters of the file-system service at the moment of the poll, counted per
// time threshold: all of them, by the kind of I/O waited for, and by the type
// of the object waited on.
#include <cstdio>
#include <cstring>
#include <vector>

#include "sensors/NodeRecordHead.h"
#include "sensors/AbstractSensor.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VeskCounterSensor.h"

namespace {

constexpr double kThresholds[] = {0.0, 0.1, 0.2, 0.5, 1.0, 30.0, 60.0};
constexpr size_t kThresholdCount = sizeof kThresholds / sizeof kThresholds[0];

// The record's counts, in record order.
enum Count { All, LocalDiskIO, NetworkIO, ThCond, ThMutex, Delay, Syscall, kCountKinds };

const std::vector<MetricsMetadata> kWaitersRows = {
    kNodeHeadRows[0],
    kNodeHeadRows[1],
    metricRow("waiters_time_threshold", 13010, DT_STRING, 16, SEMTYPE_IDENTIFIER),
    kNodeHeadRows[2],
    metricRow("vesk_wt_count_all", 14650, DT_UINT_64, 8, SEMTYPE_DELTACOUNTER),
    metricRow("vesk_wt_count_local_io", 14651, DT_UINT_64, 8, SEMTYPE_DELTACOUNTER),
    metricRow("vesk_wt_count_network_io", 14652, DT_UINT_64, 8, SEMTYPE_DELTACOUNTER),
    metricRow("vesk_wt_count_thcond", 14653, DT_UINT_64, 8, SEMTYPE_DELTACOUNTER),
    metricRow("vesk_wt_count_thmutex", 14654, DT_UINT_64, 8, SEMTYPE_DELTACOUNTER),
    metricRow("vesk_wt_count_delay", 14655, DT_UINT_64, 8, SEMTYPE_DELTACOUNTER),
    metricRow("vesk_wt_count_syscall", 14656, DT_UINT_64, 8, SEMTYPE_DELTACOUNTER),
};

// Object types 0 to 3 of the tool, in the order of their counts.
constexpr Count kObjectTypeCounts[] = {ThCond, ThMutex, Delay, Syscall};

}  // namespace

class SensorVeskWaiters : public VeskCounterSensor {
public:
    struct waitersData_t {
        char nodeName[MAX_NODE_NAME_LEN];
        char sensorName[MAX_SENSOR_NAME_LEN];
        char thresholdTime[16];
        MetricKey metricKey;
        uint64_t counts[kCountKinds];  // big-endian
    };
    static_assert(sizeof(waitersData_t) == 184, "waiters record is 184 bytes");

    SensorVeskWaiters()
        : VeskCounterSensor(SensorID::VeskWaiters, "kavstat wt", kWaitersRows,
                            {static_cast<uint32_t>(kWaitersRows.size())}) {
        dataVector.reserve(kThresholdCount);
        dataSet = {0, sizeof(waitersData_t), nullptr};
    }
    static AbstractSensor* generate() { return new SensorVeskWaiters(); }

    const dataSet_t* getMetricData() override;

private:
    using Counts = uint32_t[kCountKinds][kThresholdCount];
    void countWaiter(const KavstatRecord& waiter, Counts& counts);
    void buildRecords(const Counts& counts);

    dataSet_t dataSet;
    std::vector<waitersData_t> dataVector;  // capacity fixed at construction: data never moves
};

const dataSet_t* SensorVeskWaiters::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    dataSet.numSets = 0;
    if (pollCounters(poll, ladder)) {
        Counts counts = {};
        const RecordList_t& records = *poll.response->getRecordList();
        // The first record carries the return code, not a waiter.
        for (size_t i = 1; i < records.size(); ++i) countWaiter(records[i], counts);
        buildRecords(counts);
    }
    ladder.endPoll();
    return &dataSet;
}

void SensorVeskWaiters::countWaiter(const KavstatRecord& waiter, Counts& counts) {
    const char* reason = waiter.getStrMain("_wtr_", *log);
    const char* details = waiter.getStrMain("_wtar_", *log);
    if (reason == nullptr) {
        log->logInfo("Input error, waitReason is null, skipping record entry");
        return;
    }
    if (details == nullptr) {
        log->logInfo("Input error, waitReasonDetails is null, skipping entry");
        return;
    }
    uint16_t objectType = 0;
    uint64_t seconds = 0, nanoSeconds = 0;
    waiter.getInt16Main("_wot_", objectType, *log);
    waiter.getInt64Main("_wts_", seconds, *log);
    waiter.getInt64Main("_wtns_", nanoSeconds, *log);
    objectType = loadBigEndian(objectType);
    const double waited = static_cast<double>(loadBigEndian(seconds)) + loadBigEndian(nanoSeconds) / 1e9;

    // A network wait is never also a local one, whatever its details say.
    Count ioKind = kCountKinds;
    if (std::strstr(reason, "RPC wait") != nullptr)
        ioKind = NetworkIO;
    else if (std::strstr(details, "for I/O completion") != nullptr)
        ioKind = LocalDiskIO;
    const Count typeKind = objectType < 4 ? kObjectTypeCounts[objectType] : kCountKinds;

    for (size_t k = 0; k < kThresholdCount; ++k) {
        if (waited < kThresholds[k]) continue;
        ++counts[All][k];
        if (typeKind != kCountKinds) ++counts[typeKind][k];
        if (ioKind != kCountKinds) ++counts[ioKind][k];
    }
}

void SensorVeskWaiters::buildRecords(const Counts& counts) {
    dataVector.clear();
    for (size_t k = 0; k < kThresholdCount; ++k) {
        waitersData_t rec{};
        putName(rec.nodeName, nodeNameText(nodeName));
        putName(rec.sensorName, getName());
        char threshold[16];
        if (kThresholds[k] == 0.0)
            std::snprintf(threshold, sizeof threshold, "all");
        else
            std::snprintf(threshold, sizeof threshold, "%.1fs", kThresholds[k]);
        putName(rec.thresholdTime, threshold);
        // The seven names differ, so their keys need no collision check.
        rec.metricKey = makeMetricKey(nodeID, hashNameField(rec.thresholdTime), SensorID::VeskWaiters);
        for (size_t kind = 0; kind < kCountKinds; ++kind) storeBigEndian(rec.counts[kind], counts[kind][k]);
        dataVector.push_back(rec);
    }
    dataSet.data = dataVector.data();
    dataSet.numSets = static_cast<uint32_t>(dataVector.size());
}

static RegisterSensorGenerator<SensorVeskWaiters> registerSensorVeskWaiters(SensorID::VeskWaiters,
                                                                            SensorVeskWaiters::generate);
