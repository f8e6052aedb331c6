// Disk, pool and inode capacity of every mounted file system: three record sets.
#include <vector>

#include "sensors/ClusterKeySet.h"
#include "sensors/CollisionLog.h"
#include "sensors/CommandRowValues.h"
#include "sensors/RecordArray.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VeskClusterSensor.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"
#include "util/PollStop.h"

namespace {

// The position in this table is the number used in the message templates: {0} is the file system,
// {1} the pool and {2} the disk. Each warning refers only to keys that stand before the missing
// one.
constexpr KeyField kDiskKeys[] = {
    // metric name          element width column            warning when a row lacks it
    {"vesk_fs_name",        13005,  64,   "filesystemName", "Missing filesystem name"},
    {"vesk_diskpool_name",  13006,  64,   "storagePool",    "Missing pool name for filesystem {0}"},
    {"vesk_disk_name",      13301,  64,   "tarqName",       "Missing disk name for filesystem {0}, pool {1}"},
};
// Where a column has two names, the first is the one looked up in the row and the second the one
// shown in warnings.
constexpr ColumnRow kDiskRows[] = {
    // metric name             element type        semantic          column, as warnings name it
    {"vesk_disk_disksize",     14634,  DT_UINT_64, SEMTYPE_QUANTITY, {"diskSize"}},
    {"vesk_disk_free_fullkb",  14635,  DT_UINT_64, SEMTYPE_QUANTITY, {"freeBlocks", "free_fullkb"}},
    {"vesk_disk_free_fragkb",  14636,  DT_UINT_64, SEMTYPE_QUANTITY, {"freeFragments", "free_fragkb"}},
};
// The second member is the warning for a missing value, with {v} standing for its shown name: a
// row without freeBlocks is reported as missing free_fullkb.
constexpr ColumnRecordDef kDisk{{kDiskKeys, ColumnTable{kDiskRows}, NameHead::Cluster},
                                "Missing {v} for filesystem {0}, pool {1} disk {2}",
                                "{0} {1} {2} "};

// Per pool and usage kind, the sums of the pool's disks of that kind.
constexpr KeyField kPoolKeys[] = {
    {"vesk_fs_name",          13005, 64, nullptr},
    {"vesk_diskpool_name",    13006, 64, nullptr},
    {"vesk_disk_usage_name",  13009, 24, nullptr},
};
// fillPools stores the sums by position, not by column name, so this order has to agree with the
// order of the sums in VeskCapParser::PoolSums.
constexpr ColumnRow kPoolRows[] = {
    {"vesk_pool_disksize",     14631,  DT_UINT_64, SEMTYPE_QUANTITY, {"diskSize"}},
    {"vesk_pool_free_fullkb",  14632,  DT_UINT_64, SEMTYPE_QUANTITY, {"freeBlocks"}},
    {"vesk_pool_free_fragkb",  14633,  DT_UINT_64, SEMTYPE_QUANTITY, {"freeFragments"}},
};
// The template for missing values is empty because fillPools checks the number of sums and words
// that warning itself.
constexpr ColumnRecordDef kPool{{kPoolKeys, ColumnTable{kPoolRows}, NameHead::Cluster}, "", "{0} {1} {2} "};

constexpr KeyField kInodeKeys[] = {{"vesk_fs_name", 13005, 64, nullptr}};
constexpr ColumnRow kInodeRows[] = {
    {"vesk_fs_inode_used",   14637,  DT_UINT_64, SEMTYPE_QUANTITY, {"usedInodes", "used"}},
    {"vesk_fs_inode_free",   14638,  DT_UINT_64, SEMTYPE_QUANTITY, {"freeInodes", "free"}},
    {"vesk_fs_inode_alloc",  14639,  DT_UINT_64, SEMTYPE_QUANTITY, {"allocatedInodes", "alloc"}},
    {"vesk_fs_inode_max",    14640,  DT_UINT_64, SEMTYPE_QUANTITY, {"maxInodes", "max"}},
};
constexpr ColumnLayout kInode{kInodeKeys, ColumnTable{kInodeRows}, NameHead::Cluster};

static_assert(validLayout(kDisk.layout) && validLayout(kPool.layout) && validLayout(kInode),
              "VeskDiskCap tables");
// Each size is the key offset, 12 bytes up to the values, and 8 bytes per value. Disk: 292 + 12 +
// 24 = 328; pool: 252 + 12 + 24 = 288; inode: 164 + 12 + 32 = 208. The key offsets differ by the
// widths of the key fields in front, such as 64 + 64 + 24 for a pool.
static_assert(recordSize(kDisk.layout) == 328 && metricKeyOffset(kDisk.layout) == 292 &&
                  recordSize(kPool.layout) == 288 && metricKeyOffset(kPool.layout) == 252 &&
                  recordSize(kInode) == 208 && metricKeyOffset(kInode) == 164,
              "VeskDiskCap record layouts changed");

// What one mounted file system's disk-free reply gave.
struct FsCapacity {
    std::string localName;
    std::vector<VeskCapParser::Record> disks;
    // Nested by pool name and then usage kind; the innermost element is the list of sums for that
    // pair.
    VeskCapParser::PoolSums pools;
    VeskCapParser::InodeValues inodes;
};

}  // namespace

// A poll has two stages: collect queries the mounted file systems and keeps the parsed replies,
// then the three fill methods turn them into records. The record arrays can thus be sized once,
// when the number of rows is known.
class SensorVeskCapacity : public VeskClusterSensor {
public:
    // Indexes both records and metricDataSets, so the order must stay that of the tables given to
    // the constructor.
    enum Set { Disk, Pool, Inode };

    SensorVeskCapacity() : VeskClusterSensor(SensorID::VeskDiskCap, metricTablesOf(kDisk.layout, kPool.layout, kInode)) {}
    static AbstractSensor* generate() { return new SensorVeskCapacity(); }

    const dataSet_t* getMetricData() override {
        sourceOK = true;
        // Only the counts are cleared; a set whose fill method returns early stays at 0 and sends
        // nothing.
        for (dataSet_t& set : metricDataSets) set.numSets = 0;
        std::vector<FsCapacity> found;
        if (discover(monRemoteFs.load()) && collect(found)) {
            {
                // The disk and pool ids share the poll's collision lines.
                CollisionLog collisions(*log, getName());
                fillDisks(found, collisions);
                fillPools(found, collisions);
            }
            fillInodes(found);
            // The three sets are judged together: a poll that gave only inode records still has a
            // total above 0.
            const uint32_t total = metricDataSets[Disk].numSets + metricDataSets[Pool].numSets +
                                   metricDataSets[Inode].numSets;
            reportFilled(total, "No results received from zexdf, no metrics to report.");
        }
        ladder.endPoll();
        return metricDataSets;
    }

protected:
    // The data pointers are cleared together with the arrays, otherwise the sets would go on
    // pointing at released memory.
    void releaseRecords() override {
        for (RecordArray<unsigned char>& set : records) set.release();
        for (dataSet_t& set : metricDataSets) set.data = nullptr;
    }

private:
    // The callback handles one file system. Returning false leaves that one out of found, so the
    // fill methods see only replies that were parsed without an error.
    bool collect(std::vector<FsCapacity>& found) {
        return pollMounted("No data from zexdf, no metrics to report",
                           [&](const std::string& localName, const std::string& remoteName) {
                               std::unique_ptr<Lines> reply = executeCmd("zexdf:" + remoteName);
                               // A null reply from a poll that was cut short ends here without a
                               // warning. Any other reply, null included, goes on to the parser.
                               if (reply == nullptr && PollStop::wasCut()) return false;
                               FsCapacity fs{localName, {}, {}, {}};
                               std::string error;
                               veskCapParser.parseKavDFResponse(reply.get(), fs.pools, fs.disks, fs.inodes, error);
                               if (!error.empty()) {
                                   // Warns only if the previous poll was good, so a lasting
                                   // failure does not fill the log on each poll.
                                   if (sourcePrevOK)
                                       log->logWarning("Error running zexdf for filesystem %s: %s",
                                                       logExcerpt(localName).c_str(), logExcerpt(error).c_str());
                                   return false;
                               }
                               // Disks are reported under the local name.
                               for (VeskCapParser::Record& disk : fs.disks) disk["filesystemName"] = localName;
                               found.push_back(std::move(fs));
                               return true;
                           });
    }

    // The records of a set for this poll: when none is needed the old array is left alone.
    unsigned char* prepare(Set set, std::size_t need) {
        if (need == 0) return nullptr;
        unsigned char* buffer = records[set].prepare(static_cast<uint32_t>(need * metricDataSets[set].setLength));
        // Set anew each time, since the array may have moved when it grew.
        metricDataSets[set].data = buffer;
        return buffer;
    }

    // Valid only after prepare has made room in the set. With 328 bytes per disk record, index 2
    // starts at byte 656.
    unsigned char* recordAt(Set set, uint32_t index) {
        return records[set].data() + std::size_t{index} * metricDataSets[set].setLength;
    }

    // The number of disks is an upper bound for the records. j advances only when a row was
    // accepted, so the next row overwrites a rejected one: of five disks with the third rejected,
    // the fourth lands at index 2 and numSets becomes 4.
    void fillDisks(const std::vector<FsCapacity>& found, CollisionLog& collisions) {
        std::size_t need = 0;
        for (const FsCapacity& fs : found) need += fs.disks.size();
        if (!prepare(Disk, need)) return;
        ClusterKeySet keys;
        ColumnRecordContext context{veskClusterName, getName(), static_cast<uint16_t>(sensorID), keys, collisions, *log};
        uint32_t j = 0;
        for (const FsCapacity& fs : found) {
            // Emptied for each file system, so keys from one are not held against the records of
            // the next.
            keys.clear();
            for (const VeskCapParser::Record& row : fs.disks)
                if (fillColumnRecord(kDisk, row, context, recordAt(Disk, j))) ++j;
        }
        metricDataSets[Disk].numSets = j;
    }

    void fillPools(const std::vector<FsCapacity>& found, CollisionLog& collisions) {
        std::size_t need = 0;
        // One record per pool and usage kind: a pool with two kinds and another with one need 3
        // records, or 864 bytes.
        for (const FsCapacity& fs : found)
            for (const auto& pool : fs.pools) need += pool.second.size();
        if (!prepare(Pool, need)) return;
        static const std::string kPoolSetName = "VeskPoolCap";
        ClusterKeySet keys;
        // Pool records carry their own sensor name in the head and in messages, but share the
        // numeric sensor ID with the disk records.
        ColumnRecordContext context{veskClusterName, kPoolSetName, static_cast<uint16_t>(sensorID), keys, collisions,
                                    *log};
        uint32_t j = 0;
        for (const FsCapacity& fs : found) {
            keys.clear();
            for (const auto& [poolName, kinds] : fs.pools) {
                for (const auto& [usage, sums] : kinds) {
                    unsigned char* rec = recordAt(Pool, j);
                    fillNameHead(rec, veskClusterName, kPoolSetName);
                    putKeyText(kPool.layout, rec, 0, fs.localName);
                    putKeyText(kPool.layout, rec, 1, poolName);
                    putKeyText(kPool.layout, rec, 2, usage);
                    // The head and the key texts have to be in the record before its key is
                    // claimed. The claim comes before the size check, so a record skipped below
                    // has already claimed its key.
                    claimMetricKey(kPool, rec, context);
                    // storeRowValues gets a bare pointer without a length, so exactly three sums
                    // must be present before it is called. A skipped record leaves j unchanged and
                    // its slot is reused.
                    if (sums.size() != kPool.layout.values.count) {
                        log->logWarning("Did not receive all metric attributes for sensor %s : %s",
                                        kPoolSetName.c_str(), logExcerpt(keyTexts(kPool.layout, rec)).c_str());
                        continue;
                    }
                    storeRowValues(kPool.layout.values, sums.data(), rec + valuesOffset(kPool.layout));
                    ++j;
                }
            }
        }
        metricDataSets[Pool].numSets = j;
    }

    void fillInodes(const std::vector<FsCapacity>& found) {
        std::size_t need = 0;
        // Counts values rather than file systems. A record is kept only with all four columns
        // present, so two complete file systems give room for 8 records and use 2.
        for (const FsCapacity& fs : found) need += fs.inodes.size();
        if (!prepare(Inode, need)) return;
        static const std::string kInodeSetName = "VeskInodeCap";
        uint32_t j = 0;
        for (const FsCapacity& fs : found) {
            unsigned char* rec = recordAt(Inode, j);
            // The metric key below is hashed from the bytes of the record itself, so the head and
            // the file system name must be written first.
            fillNameHead(rec, veskClusterName, kInodeSetName);
            putKeyText(kInode, rec, 0, fs.localName);
            // One record per file system: its key is the file system's name field.
            putMetricKey(kInode, rec,
                         makeMetricKey(FNV1AHash32(rec, MAX_NODE_NAME_LEN),
                                       FNV1AHash32(rec + keyOffset(kInode, 0), kInodeKeys[0].width), sensorID));
            // A non-null result is a row whose column the reply lacked. The record is then dropped
            // whole, and the next file system takes its slot.
            if (const ColumnRow* missing = fillColumnValues(kInode.values, fs.inodes, rec + valuesOffset(kInode))) {
                log->logWarning("Could not find \"%s\" field in raw data for sensor %s : %s", missing->source.shownAs,
                                kInodeSetName.c_str(), logExcerpt(keyText(kInode, rec, 0)).c_str());
                continue;
            }
            ++j;
        }
        metricDataSets[Inode].numSets = j;
    }

    RecordArray<unsigned char> records[3];
    // The record lengths are fixed here and used by prepare and recordAt; the data pointers stay
    // null until a poll first needs room.
    dataSet_t metricDataSets[3] = {{0, recordSize(kDisk.layout), nullptr},
                                   {0, recordSize(kPool.layout), nullptr},
                                   {0, recordSize(kInode), nullptr}};
};

static RegisterSensorGenerator<SensorVeskCapacity> registerSensorVeskCapacity(SensorID::VeskDiskCap,
                                                                              SensorVeskCapacity::generate);
