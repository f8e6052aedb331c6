#ifndef KELVO_SENSORS_VESK_VFSOPERATIONS_H
#define KELVO_SENSORS_VESK_VFSOPERATIONS_H

// The file operations of the virtual file system layer, and a node sensor
// that reports per operation a count and one or three times, all read from
// one reply key per operation. The operation list drives both the metric
// table and the reading of the reply.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/NodeCounterSensor.h"

struct VfsOperation {
    const char* name;
    const char* key;
    DataTypeID countType;
    const char* countAlias;  // the count's name where the basic sensor has always sent another one
};
constexpr std::size_t kVfsOperationCount = 47;
inline constexpr VfsOperation kVfsOperations[kVfsOperationCount] = {
    {"accesses", "_access_", DT_UINT_32, nullptr},       {"close", "_close_", DT_UINT_32, nullptr},
    {"create", "_create_", DT_UINT_32, nullptr},         {"clear", "_fclear_", DT_UINT_32, nullptr},
    {"fsync", "_fsync_", DT_UINT_32, nullptr},           {"fsyncRange", "_fsync_range_", DT_UINT_32, nullptr},
    {"ftrunc", "_ftrunc_", DT_UINT_32, nullptr},         {"getattr", "_getattr_", DT_UINT_32, nullptr},
    {"link", "_link_", DT_UINT_32, nullptr},             {"lockctl", "_lockctl_", DT_UINT_32, nullptr},
    {"lookup", "_lookup_", DT_UINT_32, nullptr},         {"mapLloff", "_map_lloff_", DT_UINT_32, nullptr},
    {"mkdir", "_mkdir_", DT_UINT_32, nullptr},           {"mknod", "_mknod_", DT_UINT_32, nullptr},
    {"open", "_open_", DT_UINT_32, nullptr},             {"read", "_read_", DT_UINT_32, nullptr},
    {"write", "_write_", DT_UINT_32, nullptr},           {"mmapread", "_mmapRead_", DT_UINT_32, nullptr},
    {"mmapwrite", "_mmapWrite_", DT_UINT_32, nullptr},   {"aioread", "_aioRead_", DT_UINT_32, nullptr},
    {"aiowrite", "_aioWrite_", DT_UINT_32, nullptr},     {"readdir", "_readdir_", DT_UINT_32, nullptr},
    {"readlink", "_readlink_", DT_UINT_32, nullptr},     {"readpage", "_readpage_", DT_UINT_32, nullptr},
    {"remove", "_remove_", DT_UINT_32, nullptr},         {"rename", "_rename_", DT_UINT_32, nullptr},
    {"rmdir", "_rmdir_", DT_UINT_32, nullptr},           {"setacl", "_setacl_", DT_UINT_32, nullptr},
    {"setattr", "_setattr_", DT_UINT_32, nullptr},       {"symlink", "_symlink_", DT_UINT_32, nullptr},
    {"unmap", "_unmap_", DT_UINT_32, nullptr},           {"writepage", "_writepage_", DT_UINT_32, nullptr},
    {"zexfattr", "_zexfattr_", DT_UINT_32, nullptr},     {"zexfsattr", "_zexfsattr_", DT_UINT_32, nullptr},
    {"flock", "_flock_", DT_UINT_32, nullptr},           {"setxattr", "_setxattr_", DT_UINT_32, nullptr},
    {"getxattr", "_getxattr_", DT_UINT_32, nullptr},     {"listxattr", "_listxattr_", DT_UINT_32, nullptr},
    {"removexattr", "_removexattr_", DT_UINT_32, nullptr}, {"encodeFh", "_encode_fh_", DT_UINT_32, nullptr},
    {"decodeFh", "_decode_fh_", DT_UINT_32, nullptr},    {"getDentry", "_get_dentry_", DT_UINT_32, "detDentry"},
    {"getParent", "_get_parent_", DT_UINT_32, nullptr},  {"mount", "_mount_", DT_UINT_32, nullptr},
    {"statfs", "_statfs_", DT_UINT_32, nullptr},         {"sync", "_sync_", DT_UINT_32, nullptr},
    // The one count that outgrew 32 bits.
    {"vget", "_vget_", DT_UINT_64, nullptr},
};

// One block of per-operation metrics: names prefix + operation + suffix,
// elements first + step * operation index.
struct VfsMetricBlock {
    const char* suffix;
    uint16_t firstElement;
    uint16_t step;
};

struct VfsTableSpec {
    const char* prefix;
    SemanticType semantic;
    bool useCountAlias;
    VfsMetricBlock counts;
    // The time, then (for the extended sensor) minimum and maximum times.
    VfsMetricBlock times[3];
    std::size_t timeBlocks;  // 1: the key holds count and time; 3: count and three times
};

constexpr uint32_t vfsRecordSize(const VfsTableSpec& spec) {
    uint32_t size = sizeof(VeskNodeHdr);
    for (const VfsOperation& op : kVfsOperations) size += widthOf(op.countType) + 8 * spec.timeBlocks;
    return size;
}

// The blocks' element ranges neither overlap each other nor the head's.
constexpr bool vfsElementsUnique(const VfsTableSpec& spec) {
    const VfsMetricBlock* blocks[4] = {&spec.counts, &spec.times[0], &spec.times[1], &spec.times[2]};
    const std::size_t n = 1 + spec.timeBlocks;
    for (std::size_t a = 0; a < n; ++a) {
        const uint32_t lowA = blocks[a]->firstElement;
        const uint32_t highA = lowA + blocks[a]->step * (kVfsOperationCount - 1);
        if (blocks[a]->step == 0 || lowA <= metric_key) return false;
        for (std::size_t b = a + 1; b < n; ++b) {
            const uint32_t lowB = blocks[b]->firstElement;
            const uint32_t highB = lowB + blocks[b]->step * (kVfsOperationCount - 1);
            if (lowA <= highB && lowB <= highA) return false;
        }
    }
    return true;
}

std::vector<MetricsMetadata> vfsMetricRows(const VfsTableSpec& spec);

class VfsOperationSensor : public NodeCounterSensor {
protected:
    VfsOperationSensor(SensorID::SensorID sid, const char* request, const VfsTableSpec& spec);
    void fillValues(const RecordList_t& records, unsigned char* values) override;

private:
    const std::size_t timeBlocks;
    std::vector<uint32_t> offsets;  // of every value row from the first, in table order
};

#endif
