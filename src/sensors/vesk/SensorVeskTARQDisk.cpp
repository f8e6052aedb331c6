#include "sensors/vesk/SensorVeskTARQDisk.h"

#include <endian.h>

#include <cstring>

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

// Disk rows, then file-system rows, then pool rows: {20, 8, 9}.
std::vector<MetricsMetadata> tarqRows() {
    std::vector<MetricsMetadata> rows{headRow("node", node_name, MAX_NODE_NAME_LEN),
                                      headRow("sensor", sensor_name, MAX_SENSOR_NAME_LEN),
                                      headRow("vesk_disk_name", 13301, 64), keyRow()};
    uint16_t element = 13352;
    for (const char* dir : {"rd", "wr"}) {
        const bool read = dir[0] == 'r';
        rows.push_back(countRow(std::string("vesk_tarqds_") + (read ? "read_ops" : "write_ops"), element++));
        rows.push_back(countRow(std::string("vesk_tarqds_") + (read ? "bytes_read" : "bytes_written"), element++));
        for (const char* kind : {"tot", "min", "max"})
            for (const char* wait : {"disk", "queue"}) {
                const std::string name = std::string("vesk_tarqds_") + kind + "_" + wait + "_wait_" + dir;
                rows.push_back(metricRow(name.c_str(), element++, DT_FPMICRO_64, 8,
                                         kind[0] == 't' ? SEMTYPE_TOTALCOUNTER : SEMTYPE_QUANTITY));
            }
    }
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
    : SensorVeskDiskBase(tarqRows(), {20, 8, 9}, SensorID::VeskTARQDisk, kRequest, sizeof(VeskTARQDiskData)),
      allMetricsDataSets{{0, sizeof(VeskTARQDiskData), nullptr},
                         {0, sizeof(VeskPerFSDiskData), nullptr},
                         {0, sizeof(VeskPerPoolDiskData), nullptr}},
      tarqInfo(std::make_unique<TarqInfo>(kRefreshSeconds)) {}

bool SensorVeskTARQDisk::fillInKeys(uint32_t index, RecordListIterator_t& record) {
    VeskTARQDiskData& disk = disks.data()[index];
    putName(disk.nodeName, nodeNameText(nodeName));
    putName(disk.sensorName, getName());
    uint32_t hash = 0;
    // An empty name keeps the hash of its empty field; a missing one keeps 0.
    if (const char* name = record->getStrMain("_d_", logger())) {
        putName(disk.veskDiskName, name);
        hash = FNV1AHash32(disk.veskDiskName, sizeof disk.veskDiskName);
    }
    if (disk.veskDiskName[0] == '\0') putName(disk.veskDiskName, "unknown");
    disk.metricKey = makeMetricKey(nodeID, claimID(hash, "disc", disk.veskDiskName), SensorID::VeskTARQDisk);
    return true;
}

uint32_t SensorVeskTARQDisk::claimID(uint32_t hash, const char* what, const char* name) {
    return claims.claim(hash, [&] {
        logger().logInfo("Hash collision in sensor %s while computing %s metric key for: %s", getName().c_str(), what,
                         name);
    });
}

const dataSet_t* SensorVeskTARQDisk::getMetricData() {
    // A failed refresh of the disk list is tried again once per poll, not per disk.
    if (tarqInfo) tarqInfo->startPoll();
    allMetricsDataSets[0] = *SensorVeskDiskBase::getMetricData();
    allMetricsDataSets[1] = {0, sizeof(VeskPerFSDiskData), nullptr};
    allMetricsDataSets[2] = {0, sizeof(VeskPerPoolDiskData), nullptr};
    if (allMetricsDataSets[0].numSets > 0 && tarqInfo) sumDisks(allMetricsDataSets[0].numSets);
    return allMetricsDataSets;
}

void SensorVeskTARQDisk::sumDisks(uint32_t count) {
    perFSMap.clear();
    perPoolMap.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const VeskTARQDiskData& disk = disks.data()[i];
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
    return SensorVeskDiskBase::shutdown();
}

static RegisterSensorGenerator<SensorVeskTARQDisk> registerSensorVeskTARQDisk(SensorID::VeskTARQDisk,
                                                                              SensorVeskTARQDisk::generate);
