#include "sensors/vesk/SensorVeskTARQDisk.h"

#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"

namespace {

constexpr const char* kRequest = "kavstat tarq_ds";
constexpr uint32_t kRefreshSeconds = 60;

constexpr KeyField kTarqDiskKeys[] = {
    // metric name          element width reply key
    {"vesk_disk_name",      13301,  64,   nullptr},  // "unknown" when empty
};
constexpr PerDiskNames kTarqDiskNames = perDiskNames("vesk_tarqds_");
constexpr PerDiskRows<0> kTarqDiskRows = perDiskRows(kTarqDiskNames, 13352);
constexpr KeyedLayout kTarqDisk{kTarqDiskKeys, CounterTable{kTarqDiskRows.rows}};
static_assert(validLayout(kTarqDisk), "VeskTARQDisk table");
static_assert(recordSize(kTarqDisk) == 304 && valuesOffset(kTarqDisk) == 176, "VeskTARQDisk record layout changed");

// A sum row's source: the per-disk value (its index among the sixteen) that it adds up over the disks.
struct SummedValue {
    uint32_t diskValue;
};
using SumRow = ValueRow<SummedValue>;
using SumLayout = KeyedRecordLayout<SummedValue>;

constexpr KeyField kTarqFsKeys[] = {
    // metric name          element width
    {"vesk_fs_name",        13005,  64,   nullptr},
};
constexpr SumRow kTarqFsRows[] = {
    // metric name                  element type        semantic              per-disk value
    {"vesk_tarqfs_read_ops",        14220,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {0}},
    {"vesk_tarqfs_bytes_read",      14221,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {1}},
    {"vesk_tarqfs_write_ops",       14222,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {8}},
    {"vesk_tarqfs_bytes_written",   14223,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {9}},
};
constexpr SumLayout kTarqFs{kTarqFsKeys, ValueTable<SummedValue>{kTarqFsRows}};

constexpr KeyField kTarqPoolKeys[] = {
    // metric name          element width
    {"vesk_fs_name",        13005,  64,   nullptr},
    {"vesk_diskpool_name",  13006,  64,   nullptr},
};
constexpr SumRow kTarqPoolRows[] = {
    // metric name                  element type        semantic              per-disk value
    {"vesk_tarqpool_read_ops",      14224,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {0}},
    {"vesk_tarqpool_bytes_read",    14225,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {1}},
    {"vesk_tarqpool_write_ops",     14226,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {8}},
    {"vesk_tarqpool_bytes_written", 14227,  DT_UINT_64, SEMTYPE_TOTALCOUNTER, {9}},
};
constexpr SumLayout kTarqPool{kTarqPoolKeys, ValueTable<SummedValue>{kTarqPoolRows}};

// One sum per row, in row order, in host order; both sum records add up the
// same values, so one array per key serves either.
constexpr std::size_t kSumCount = std::size(kTarqFsRows);
using Sums = std::array<uint64_t, kSumCount>;

// Every sum row adds up a 64-bit counter of the disk record into a 64-bit field.
constexpr bool sumsDiskCounters(const SumLayout& l) {
    for (std::size_t i = 0; i < l.values.count; ++i) {
        const uint32_t from = l.values.rows[i].source.diskValue;
        if (from >= kTarqDisk.values.count || kTarqDisk.values.rows[from].type != DT_UINT_64 ||
            l.values.rows[i].type != DT_UINT_64 || from != kTarqFsRows[i].source.diskValue)
            return false;
    }
    return l.values.count == kSumCount;
}
static_assert(validLayout(kTarqFs) && sumsDiskCounters(kTarqFs), "VeskTARQFS table");
static_assert(validLayout(kTarqPool) && sumsDiskCounters(kTarqPool), "VeskTARQPool table");
static_assert(recordSize(kTarqFs) == 208 && recordSize(kTarqPool) == 272, "sum record layout changed");

// A sum set: its layout, the sensor name its records carry, and the word its collision message uses.
struct SumSet {
    const SumLayout& layout;
    const char* sensorName;
    const char* what;
};
constexpr SumSet kFsSet{kTarqFs, "VeskTARQFS", "FS"};
constexpr SumSet kPoolSet{kTarqPool, "VeskTARQPool", "pool"};

const char* keyBytes(const SumLayout& l, const unsigned char* record, std::size_t key) {
    return reinterpret_cast<const char*>(record + keyOffset(l, key));
}

const MetricTables& sumTables() {
    static const MetricTables tables = metricTablesOf(kTarqFs, kTarqPool);
    return tables;
}

uint64_t loadUnsigned64(const unsigned char* field) {
    uint64_t value = 0;
    std::memcpy(&value, field, sizeof value);
    return loadBigEndian(value);
}

void addDisk(Sums& sums, const unsigned char* disk) {
    for (std::size_t i = 0; i < kSumCount; ++i)
        sums[i] += loadUnsigned64(disk + rowOffset(kTarqDisk, kTarqFsRows[i].source.diskValue));
}

}  // namespace

SensorVeskTARQDisk::SensorVeskTARQDisk()
    : KeyedCounterSensor(SensorID::VeskTARQDisk, kRequest, kTarqDisk, PollReport::PerDisk, sumTables().rows,
                         sumTables().setSizes),
      perDisk(valuesOffset(kTarqDisk)),
      allMetricsDataSets{{0, recordSize(kTarqDisk), nullptr},
                         {0, recordSize(kTarqFs), nullptr},
                         {0, recordSize(kTarqPool), nullptr}},
      tarqInfo(std::make_unique<TarqInfo>(kRefreshSeconds)) {}

KeyedCounterSensor::KeyVerdict SensorVeskTARQDisk::fillKeys(const KavstatRecord& reply, unsigned char* record) {
    char* name = keyField(record, 0);
    const uint32_t width = kTarqDiskKeys[0].width;
    uint32_t hash = 0;
    // An empty name keeps the hash of its empty field; a missing one keeps 0.
    if (const char* text = reply.getStrMain("_d_", logger())) {
        putName(name, width, text);
        hash = FNV1AHash32(name, width);
    }
    if (name[0] == '\0') putName(name, width, "unknown");
    putMetricKey(layout, record, makeMetricKey(nodeID, claimID(hash, "disc", name), SensorID::VeskTARQDisk));
    return KeyVerdict::Keep;
}

uint32_t SensorVeskTARQDisk::claimID(uint32_t hash, const char* what, std::string_view name) {
    return claimClusterID(hash, [&] { return std::string(name); }, {what, LogNameSpace::esInfo});
}

const dataSet_t* SensorVeskTARQDisk::pollSets() {
    // A failed refresh of the disk list is tried again once per poll, not per disk.
    if (tarqInfo) tarqInfo->startPoll();
    allMetricsDataSets[0] = *pollKeyedRecords();
    allMetricsDataSets[1] = {0, recordSize(kTarqFs), nullptr};
    allMetricsDataSets[2] = {0, recordSize(kTarqPool), nullptr};
    if (allMetricsDataSets[0].numSets > 0 && tarqInfo)
        sumDisks(static_cast<const unsigned char*>(allMetricsDataSets[0].data), allMetricsDataSets[0].numSets);
    return allMetricsDataSets;
}

void SensorVeskTARQDisk::sumDisks(const unsigned char* disks, uint32_t count) {
    std::map<std::string, Sums> perFS;
    std::map<TarqInfo::poolFS_t, Sums> perPool;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* disk = disks + std::size_t{i} * recordSize(kTarqDisk);
        const TarqInfo::poolFS_t& where = tarqInfo->getPoolAndFS(std::string(keyText(kTarqDisk, disk, 0)));
        if (&where == &tarqInfo->unusedDisk) continue;  // not in the disk list: no file system to add it to
        addDisk(perFS[where.fs], disk);
        addDisk(perPool[where], disk);
    }

    // One record per key, in key order; putKeys writes a record's key fields
    // and returns the hash its id starts from.
    const auto fillSet = [this](const SumSet& set, const auto& sumsByKey, RecordArray<unsigned char>& records,
                                auto putKeys) -> dataSet_t {
        const uint32_t length = recordSize(set.layout);
        const uint32_t keys = static_cast<uint32_t>(sumsByKey.size());
        unsigned char* first = records.prepare(keys * length);
        unsigned char* record = first;
        for (const auto& [key, sums] : sumsByKey) {
            fillNameHead(record, nodeName, set.sensorName);
            const uint32_t hash = putKeys(record, key);
            const uint32_t id = claimID(hash, set.what, keyText(set.layout, record, 0));
            putMetricKey(set.layout, record, makeMetricKey(nodeID, id, SensorID::VeskTARQDisk));
            storeRowValues(set.layout.values, sums.data(), record + valuesOffset(set.layout));
            record += length;
        }
        return {keys, length, first};
    };
    allMetricsDataSets[1] = fillSet(kFsSet, perFS, fsSums, [](unsigned char* record, const std::string& fs) {
        putKeyText(kTarqFs, record, 0, fs);
        return FNV1AHash32(keyBytes(kTarqFs, record, 0), kTarqFsKeys[0].width);
    });
    const auto putPoolKeys = [](unsigned char* record, const TarqInfo::poolFS_t& at) {
        putKeyText(kTarqPool, record, 0, at.fs);
        putKeyText(kTarqPool, record, 1, at.pool);
        // The pool comes first in the chain although the file system leads the record.
        KeyChain chain;
        chain.add(keyBytes(kTarqPool, record, 1), kTarqPoolKeys[1].width);
        chain.add(keyBytes(kTarqPool, record, 0), kTarqPoolKeys[0].width);
        return chain.value();
    };
    allMetricsDataSets[2] = fillSet(kPoolSet, perPool, poolSums, putPoolKeys);
}

int32_t SensorVeskTARQDisk::shutdown() {
    fsSums.release();
    poolSums.release();
    tarqInfo.reset();
    return KeyedCounterSensor::shutdown();
}

static RegisterSensorGenerator<SensorVeskTARQDisk> registerSensorVeskTARQDisk(SensorID::VeskTARQDisk,
                                                                              SensorVeskTARQDisk::generate);
