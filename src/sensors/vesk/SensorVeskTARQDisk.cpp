#include "sensors/vesk/SensorVeskTARQDisk.h"

#include <endian.h>

#include <cstddef>
#include <cstring>
#include <iterator>

#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"

namespace {

constexpr const char* kRequest = "kavstat tarq_ds";
constexpr uint32_t kRefreshSeconds = 60;

MetricsMetadata headRow(const char* name, uint16_t element, uint16_t len) {
    return metricRow(name, element, DT_STRING, len, SEMTYPE_IDENTIFIER);
}
MetricsMetadata keyRow() { return metricRow("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY); }
MetricsMetadata countRow(const std::string& name, uint16_t element) {
    return metricRow(name.c_str(), element, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER);
}

constexpr KeyField kTarqDiskKeys[] = {
    // metric name          element width reply key
    {"vesk_disk_name",      13301,  64,   nullptr},  // "unknown" when empty
};
constexpr PerDiskNames kTarqDiskNames = perDiskNames("vesk_tarqds_");
constexpr PerDiskRows<0> kTarqDiskRows = perDiskRows(kTarqDiskNames, 13352);
constexpr KeyedLayout kTarqDisk{kTarqDiskKeys, CounterTable{kTarqDiskRows.rows}};
static_assert(validLayout(kTarqDisk), "VeskTARQDisk table");
static_assert(recordSize(kTarqDisk) == sizeof(VeskTARQDiskData) &&
                  valuesOffset(kTarqDisk) == offsetof(VeskTARQDiskData, perDiskData),
              "the disk record is the layout");

// The sum records' rows after the disk rows: file-system rows, then pool rows.
const uint32_t kSumRows[] = {8, 9};
std::vector<MetricsMetadata> sumRows() {
    std::vector<MetricsMetadata> rows;
    const char* sumNames[] = {"read_ops", "bytes_read", "write_ops", "bytes_written"};
    rows.insert(rows.end(), {headRow("node", node_name, MAX_NODE_NAME_LEN),
                             headRow("sensor", sensor_name, MAX_SENSOR_NAME_LEN), headRow("vesk_fs_name", 13005, 64),
                             keyRow()});
    for (uint16_t i = 0; i < 4; ++i) rows.push_back(countRow(std::string("vesk_tarqfs_") + sumNames[i], 14220 + i));
    rows.insert(rows.end(), {headRow("node", node_name, MAX_NODE_NAME_LEN),
                             headRow("sensor", sensor_name, MAX_SENSOR_NAME_LEN), headRow("vesk_fs_name", 13005, 64),
                             headRow("vesk_diskpool_name", 13006, 64), keyRow()});
    for (uint16_t i = 0; i < 4; ++i) rows.push_back(countRow(std::string("vesk_tarqpool_") + sumNames[i], 14224 + i));
    return rows;
}

void putSums(VeskDiskSums& out, const SensorVeskTARQDisk::AggregatedMetrics& sums) {
    out.readOps = htobe64(sums.readOps);
    out.bytesRead = htobe64(sums.bytesRead);
    out.writeOps = htobe64(sums.writeOps);
    out.bytesWritten = htobe64(sums.bytesWritten);
}

void addDisk(SensorVeskTARQDisk::AggregatedMetrics& sums, const VeskPerDiskData& disk) {
    sums.readOps += be64toh(disk.veskNumDiskReadOps);
    sums.bytesRead += be64toh(disk.veskBytesRead);
    sums.writeOps += be64toh(disk.veskNumDiskWriteOps);
    sums.bytesWritten += be64toh(disk.veskBytesWrite);
}

}  // namespace

SensorVeskTARQDisk::SensorVeskTARQDisk()
    : KeyedCounterSensor(SensorID::VeskTARQDisk, kRequest, kTarqDisk, PollReport::PerDisk, sumRows(),
                         {std::begin(kSumRows), std::end(kSumRows)}),
      perDisk(valuesOffset(kTarqDisk)),
      allMetricsDataSets{{0, sizeof(VeskTARQDiskData), nullptr},
                         {0, sizeof(VeskPerFSDiskData), nullptr},
                         {0, sizeof(VeskPerPoolDiskData), nullptr}},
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

uint32_t SensorVeskTARQDisk::claimID(uint32_t hash, const char* what, const char* name) {
    return pollClaims().claim(hash, [&] {
        logger().logInfo("Hash collision in sensor %s while computing %s metric key for: %s", getName().c_str(), what,
                         name);
    });
}

const dataSet_t* SensorVeskTARQDisk::getMetricData() {
    // A failed refresh of the disk list is tried again once per poll, not per disk.
    if (tarqInfo) tarqInfo->startPoll();
    allMetricsDataSets[0] = *KeyedCounterSensor::getMetricData();
    allMetricsDataSets[1] = {0, sizeof(VeskPerFSDiskData), nullptr};
    allMetricsDataSets[2] = {0, sizeof(VeskPerPoolDiskData), nullptr};
    if (allMetricsDataSets[0].numSets > 0 && tarqInfo)
        sumDisks(static_cast<const VeskTARQDiskData*>(allMetricsDataSets[0].data), allMetricsDataSets[0].numSets);
    return allMetricsDataSets;
}

void SensorVeskTARQDisk::sumDisks(const VeskTARQDiskData* disks, uint32_t count) {
    perFSMap.clear();
    perPoolMap.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const VeskTARQDiskData& disk = disks[i];
        const std::string name(disk.veskDiskName, strnlen(disk.veskDiskName, sizeof disk.veskDiskName));
        const TarqInfo::poolFS_t& where = tarqInfo->getPoolAndFS(name);
        if (&where == &tarqInfo->unusedDisk) continue;  // not in the disk list: no file system to add it to
        addDisk(perFSMap[where.fs], disk.perDiskData);
        addDisk(perPoolMap[where], disk.perDiskData);
    }
    VeskPerFSDiskData* fsRecords = fsSums.prepare(static_cast<uint32_t>(perFSMap.size()));
    uint32_t j = 0;
    for (const auto& [fs, sums] : perFSMap) {
        fillInFSKeys(j, fs);
        putSums(fsRecords[j++].sums, sums);
    }
    allMetricsDataSets[1] = {j, sizeof(VeskPerFSDiskData), fsRecords};
    VeskPerPoolDiskData* poolRecords = poolSums.prepare(static_cast<uint32_t>(perPoolMap.size()));
    uint32_t k = 0;
    for (const auto& [poolFS, sums] : perPoolMap) {
        fillInPoolKeys(k, poolFS);
        putSums(poolRecords[k++].sums, sums);
    }
    allMetricsDataSets[2] = {k, sizeof(VeskPerPoolDiskData), poolRecords};
}

void SensorVeskTARQDisk::fillInFSKeys(uint32_t index, const std::string& fs) {
    VeskPerFSDiskData& record = fsSums.data()[index];
    putName(record.nodeName, nodeNameText(nodeName));
    putName(record.sensorName, "VeskTARQFS");
    putName(record.veskFSName, fs);
    const uint32_t hash = FNV1AHash32(record.veskFSName, sizeof record.veskFSName);
    record.metricKey = makeMetricKey(nodeID, claimID(hash, "FS", record.veskFSName), SensorID::VeskTARQDisk);
}

void SensorVeskTARQDisk::fillInPoolKeys(uint32_t index, const TarqInfo::poolFS_t& poolFS) {
    VeskPerPoolDiskData& record = poolSums.data()[index];
    putName(record.nodeName, nodeNameText(nodeName));
    putName(record.sensorName, "VeskTARQPool");
    putName(record.veskPoolName, poolFS.pool);
    putName(record.veskFSName, poolFS.fs);
    // The pool comes first in the chain although the file system leads the record.
    KeyChain chain;
    chain.add(record.veskPoolName, sizeof record.veskPoolName);
    chain.add(record.veskFSName, sizeof record.veskFSName);
    record.metricKey = makeMetricKey(nodeID, claimID(chain.value(), "pool", record.veskFSName), SensorID::VeskTARQDisk);
}

int32_t SensorVeskTARQDisk::shutdown() {
    fsSums.release();
    poolSums.release();
    tarqInfo.reset();
    return KeyedCounterSensor::shutdown();
}

static RegisterSensorGenerator<SensorVeskTARQDisk> registerSensorVeskTARQDisk(SensorID::VeskTARQDisk,
                                                                              SensorVeskTARQDisk::generate);
