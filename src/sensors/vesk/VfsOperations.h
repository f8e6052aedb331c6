#ifndef KELVO_SENSORS_VESK_VFSOPERATIONS_H
#define KELVO_SENSORS_VESK_VFSOPERATIONS_H

// The file operations of the virtual file system layer, and the metric
// tables built from them when the program is built: per operation a count
// and one or three times, all read from the operation's reply key as one
// block (see KeyBlocks).

#include <cstddef>
#include <cstdint>

#include "sensors/vesk/CounterTable.h"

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

// One block of per-operation rows: names prefix + operation + suffix,
// elements first + step * operation index.
struct VfsRowBlock {
    const char* suffix;
    uint16_t firstElement;
    uint16_t step;
};

// A file-operation sensor's table: every operation's count, then for each
// time block every operation's time.
template <std::size_t TimeBlocks>
struct VfsTableSpec {
    const char* prefix;
    SemanticType semantic;
    bool useCountAlias;
    VfsRowBlock counts;
    VfsRowBlock times[TimeBlocks];
};

template <std::size_t TimeBlocks>
constexpr std::size_t kVfsRowCount = kVfsOperationCount * (1 + TimeBlocks);

// The generated metric names. A name longer than a metric name can hold
// writes past its array, which fails the build.
template <std::size_t Rows>
struct VfsNames {
    char text[Rows][MAX_METRIC_NAME_LEN];
};

template <std::size_t Rows>
struct VfsRows {
    CounterRow rows[Rows];
};

// Row r belongs to block r / kVfsOperationCount (0: counts) and to operation
// r % kVfsOperationCount.
template <std::size_t T>
constexpr VfsNames<kVfsRowCount<T>> vfsNames(const VfsTableSpec<T>& spec) {
    VfsNames<kVfsRowCount<T>> names{};
    for (std::size_t r = 0; r < kVfsRowCount<T>; ++r) {
        const std::size_t block = r / kVfsOperationCount;
        const VfsOperation& op = kVfsOperations[r % kVfsOperationCount];
        const bool alias = block == 0 && spec.useCountAlias && op.countAlias != nullptr;
        joinName(names.text[r], {spec.prefix, alias ? op.countAlias : op.name,
                                 block == 0 ? spec.counts.suffix : spec.times[block - 1].suffix});
    }
    return names;
}

template <std::size_t T>
constexpr VfsRows<kVfsRowCount<T>> vfsRows(const VfsTableSpec<T>& spec, const VfsNames<kVfsRowCount<T>>& names) {
    VfsRows<kVfsRowCount<T>> out{};
    for (std::size_t r = 0; r < kVfsRowCount<T>; ++r) {
        const std::size_t block = r / kVfsOperationCount;
        const std::size_t i = r % kVfsOperationCount;
        const VfsOperation& op = kVfsOperations[i];
        const VfsRowBlock& rows = block == 0 ? spec.counts : spec.times[block - 1];
        out.rows[r] = {names.text[r], static_cast<uint16_t>(rows.firstElement + rows.step * i),
                       block == 0 ? op.countType : DT_FPMICRO_64, spec.semantic, {ReplyPart::Block, op.key}};
    }
    return out;
}

#endif
