// Disk, pool and inode capacity of every mounted file system: three record sets.
#include <cstddef>
#include <vector>

#include "sensors/ClusterKeySet.h"
#include "sensors/DecimalText.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/RecordArray.h"
#include "sensors/vesk/VeskClusterSensor.h"
#include "util/Logger.h"

namespace {

struct VeskDiskCapData {
    char veskClusterName[64];
    char sensorName[36];
    char veskFSName[64];
    char veskPoolName[64];
    char veskDiskName[64];
    MetricKey metricKey;
    uint64_t diskSize;
    uint64_t freeBlocks;
    uint64_t freeFragments;
};
static_assert(offsetof(VeskDiskCapData, metricKey) == 292 && sizeof(VeskDiskCapData) == 328, "disk record changed");

struct VeskPoolCapData {
    char veskClusterName[64];
    char sensorName[36];
    char veskFSName[64];
    char veskPoolName[64];
    char veskUsageName[24];
    MetricKey metricKey;
    uint64_t diskSize;
    uint64_t freeBlocks;
    uint64_t freeFragments;
};
static_assert(offsetof(VeskPoolCapData, metricKey) == 252 && sizeof(VeskPoolCapData) == 288, "pool record changed");

struct VeskInodeCapData {
    char veskClusterName[64];
    char sensorName[36];
    char veskFSName[64];
    MetricKey metricKey;
    uint64_t values[4];  // used, free, allocated, maximum
};
static_assert(offsetof(VeskInodeCapData, metricKey) == 164 && sizeof(VeskInodeCapData) == 208,
              "inode record changed");

const metaMetricsData_t veskCapMetas[] = {
    metricRow("vesk_cluster_name", 13004, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("vesk_diskpool_name", 13006, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("vesk_disk_name", 13301, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
    metricRow("vesk_disk_disksize", 14634, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_disk_free_fullkb", 14635, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_disk_free_fragkb", 14636, DT_UINT_64, 8, SEMTYPE_QUANTITY),

    metricRow("vesk_cluster_name", 13004, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("vesk_diskpool_name", 13006, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("vesk_disk_usage_name", 13009, DT_STRING, 24, SEMTYPE_IDENTIFIER),
    metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
    metricRow("vesk_pool_disksize", 14631, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_pool_free_fullkb", 14632, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_pool_free_fragkb", 14633, DT_UINT_64, 8, SEMTYPE_QUANTITY),

    metricRow("vesk_cluster_name", 13004, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
    metricRow("vesk_fs_inode_used", 14637, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_fs_inode_free", 14638, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_fs_inode_alloc", 14639, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_fs_inode_max", 14640, DT_UINT_64, 8, SEMTYPE_QUANTITY),
};
const uint32_t kCapSizes[] = {9, 9, 8};

struct DiskColumn {
    const char* column;
    const char* shownAs;  // the name the warning uses
    uint64_t VeskDiskCapData::*field;
};
const DiskColumn kDiskColumns[] = {
    {"diskSize", "diskSize", &VeskDiskCapData::diskSize},
    {"freeBlocks", "free_fullkb", &VeskDiskCapData::freeBlocks},
    {"freeFragments", "free_fragkb", &VeskDiskCapData::freeFragments},
};
// The inode values in record order, with the word the warning uses.
const char* const kInodeKeys[4][2] = {
    {"usedInodes", "used"}, {"freeInodes", "free"}, {"allocatedInodes", "alloc"}, {"maxInodes", "max"}};

// What one mounted file system's disk-free reply gave.
struct FsCapacity {
    std::string localName;
    std::vector<VeskCapParser::Record> disks;
    VeskCapParser::PoolSums pools;
    VeskCapParser::InodeValues inodes;
};

}  // namespace

class SensorVeskCapacity : public VeskClusterSensor {
public:
    enum Set { Disk, Pool, Inode };

    SensorVeskCapacity() : VeskClusterSensor(SensorID::VeskDiskCap, veskCapMetas, 26, kCapSizes, 3) {}
    static AbstractSensor* generate() { return new SensorVeskCapacity(); }

    const dataSet_t* getMetricData() override {
        sourceOK = true;
        for (dataSet_t& set : metricDataSets) set.numSets = 0;
        std::vector<FsCapacity> found;
        if (discover(monRemoteFs.load()) && collect(found)) {
            fillDisks(found);
            fillPools(found);
            fillInodes(found);
            const uint32_t total = metricDataSets[Disk].numSets + metricDataSets[Pool].numSets +
                                   metricDataSets[Inode].numSets;
            reportFilled(total, "No results received from zexdf, no metrics to report.");
        }
        ladder.endPoll();
        return metricDataSets;
    }

protected:
    void releaseRecords() override {
        disks.release();
        pools.release();
        inodes.release();
        for (dataSet_t& set : metricDataSets) set.data = nullptr;
    }

private:
    bool collect(std::vector<FsCapacity>& found) {
        return pollMounted("No data from zexdf, no metrics to report",
                           [&](const std::string& localName, const std::string& remoteName) {
                               std::unique_ptr<Lines> reply = executeCmd("zexdf:" + remoteName);
                               FsCapacity fs{localName, {}, {}, {}};
                               std::string error;
                               veskCapParser.parseKavDFResponse(reply.get(), fs.pools, fs.disks, fs.inodes, error);
                               if (error.empty()) {
                                   found.push_back(std::move(fs));
                               } else if (sourcePrevOK) {
                                   log->logWarning("Error running zexdf for filesystem %s: %s", localName.c_str(),
                                                   error.c_str());
                               }
                               return error.empty();
                           });
    }

    // The array of a set for this poll: when nothing is needed the old one is left alone.
    template <class Record>
    Record* prepare(RecordArray<Record>& array, Set set, std::size_t need) {
        if (need == 0) return nullptr;
        Record* buffer = array.prepare(static_cast<uint32_t>(need));
        metricDataSets[set].data = buffer;
        return buffer;
    }

    template <class Record>
    void headOf(Record& rec, const std::string& sensorName, const std::string& fsName) {
        putName(rec.veskClusterName, veskClusterName);
        putName(rec.sensorName, sensorName);
        putName(rec.veskFSName, fsName);
    }

    void fillDisks(const std::vector<FsCapacity>& found) {
        std::size_t need = 0;
        for (const FsCapacity& fs : found) need += 3 * fs.disks.size();
        VeskDiskCapData* buffer = prepare(disks, Disk, need);
        if (!buffer) return;
        uint32_t j = 0;
        for (const FsCapacity& fs : found) {
            keys.clear();
            for (const VeskCapParser::Record& row : fs.disks)
                if (fillDisk(buffer[j], fs.localName, row)) ++j;
        }
        metricDataSets[Disk].numSets = j;
    }

    bool fillDisk(VeskDiskCapData& rec, const std::string& fsName, const VeskCapParser::Record& row) {
        headOf(rec, getName(), fsName);
        auto pool = row.find("storagePool");
        if (pool == row.end()) {
            log->logWarning("Missing pool name for filesystem %s", rec.veskFSName);
            return false;
        }
        putName(rec.veskPoolName, pool->second);
        auto disk = row.find("tarqName");
        if (disk == row.end()) {
            log->logWarning("Missing disk name for filesystem %s, pool %s", rec.veskFSName, rec.veskPoolName);
            return false;
        }
        putName(rec.veskDiskName, disk->second);
        KeyChain chain(rec.veskFSName);
        const uint32_t id = keys.claim(chain.then(rec.veskPoolName).then(rec.veskDiskName).value(), [&] {
            log->logError("Hash collision in sensor %s while computing metric key for: %s %s %s ", getName().c_str(),
                          rec.veskFSName, rec.veskPoolName, rec.veskDiskName);
        });
        rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), id, sensorID);
        for (const DiskColumn& c : kDiskColumns) {
            auto value = row.find(c.column);
            if (value == row.end()) {
                log->logWarning("Missing %s for filesystem %s, pool %s disk %s", c.shownAs, rec.veskFSName,
                                rec.veskPoolName, rec.veskDiskName);
                return false;
            }
            storeBigEndian(rec.*c.field, DecimalText::unsignedValue(value->second));
        }
        return true;
    }

    void fillPools(const std::vector<FsCapacity>& found) {
        std::size_t need = 0;
        for (const FsCapacity& fs : found) need += 12 * fs.pools.size();
        VeskPoolCapData* buffer = prepare(pools, Pool, need);
        if (!buffer) return;
        static const std::string kPoolSetName = "VeskPoolCap";
        uint32_t j = 0;
        for (const FsCapacity& fs : found) {
            keys.clear();
            for (const auto& [poolName, kinds] : fs.pools) {
                for (const auto& [usage, sums] : kinds) {
                    VeskPoolCapData& rec = buffer[j];
                    headOf(rec, kPoolSetName, fs.localName);
                    putName(rec.veskPoolName, poolName);
                    putName(rec.veskUsageName, usage);
                    KeyChain chain(rec.veskFSName);
                    const uint32_t id = keys.claim(chain.then(rec.veskPoolName).then(rec.veskUsageName).value(), [&] {
                        log->logError("Hash collision in sensor %s while computing metric key for: %s %s %s ",
                                      getName().c_str(), rec.veskFSName, rec.veskPoolName, rec.veskUsageName);
                    });
                    rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), id, sensorID);
                    if (sums.size() != 3) {
                        log->logWarning("Did not receive all metric attributes for sensor %s : %s %s %s",
                                        kPoolSetName.c_str(), rec.veskFSName, rec.veskPoolName, rec.veskUsageName);
                        continue;
                    }
                    storeBigEndian(rec.diskSize, sums[0]);
                    storeBigEndian(rec.freeBlocks, sums[1]);
                    storeBigEndian(rec.freeFragments, sums[2]);
                    ++j;
                }
            }
        }
        metricDataSets[Pool].numSets = j;
    }

    void fillInodes(const std::vector<FsCapacity>& found) {
        std::size_t need = 0;
        for (const FsCapacity& fs : found) need += fs.inodes.size();
        VeskInodeCapData* buffer = prepare(inodes, Inode, need);
        if (!buffer) return;
        static const std::string kInodeSetName = "VeskInodeCap";
        uint32_t j = 0;
        for (const FsCapacity& fs : found) {
            VeskInodeCapData& rec = buffer[j];
            headOf(rec, kInodeSetName, fs.localName);
            rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), hashNameField(rec.veskFSName), sensorID);
            bool complete = true;
            for (std::size_t k = 0; k < 4 && complete; ++k) {
                auto value = fs.inodes.find(kInodeKeys[k][0]);
                if (value == fs.inodes.end()) {
                    log->logWarning("Could not find \"%s\" field in raw data for sensor %s : %s", kInodeKeys[k][1],
                                    kInodeSetName.c_str(), rec.veskFSName);
                    complete = false;
                } else {
                    storeBigEndian(rec.values[k], value->second);
                }
            }
            if (complete) ++j;
        }
        metricDataSets[Inode].numSets = j;
    }

    RecordArray<VeskDiskCapData> disks;
    RecordArray<VeskPoolCapData> pools;
    RecordArray<VeskInodeCapData> inodes;
    dataSet_t metricDataSets[3] = {{0, sizeof(VeskDiskCapData), nullptr},
                                   {0, sizeof(VeskPoolCapData), nullptr},
                                   {0, sizeof(VeskInodeCapData), nullptr}};
    ClusterKeySet keys;
};

static RegisterSensorGenerator<SensorVeskCapacity> registerSensorVeskCapacity(SensorID::VeskDiskCap,
                                                                              SensorVeskCapacity::generate);
