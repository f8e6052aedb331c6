#ifndef KELVO_SENSORS_VESK_PERDISKVALUES_H
#define KELVO_SENSORS_VESK_PERDISKVALUES_H

// The sixteen I/O values of one disk (or of the whole node): operations,
// bytes and wait times of reads from the record's read part, then the same
// of writes from its write part. Each number is big-endian; the times are
// fixed-point microseconds.

#include <cstdint>
#include <string>

#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/KavstatRecord.h"
#include "util/Logger.h"

constexpr uint32_t kPerDiskValueCount = 16;

// Fills the sixteen values at dst (kPerDiskValuesSize bytes, any alignment);
// a value whose key and fallback key are both missing is 0. The minimum and
// maximum times prefer the tool's auto-reset per-bucket keys. Returns whether
// the read part carried the per-bucket minimum disk wait, which tells whether
// the tool offers those keys at all.
bool fillPerDiskValues(const KavstatRecord& record, unsigned char* dst, Logger& log);

// Once per sensor (checked goes true): says whether the tool behind request
// offers the per-bucket keys, an Info when it does and a Warning when not.
void notePerBucketFields(bool& checked, bool perBucket, const std::string& request, Logger& log);

// The per-disk rows of a table: the sixteen metric names are a prefix
// ("vesk_ds_") and the value's name ("read_ops" .. "max_queue_wait_wr"),
// their elements firstElement to firstElement + 15. Built when the program
// is: a name that does not fit its field fails the build.
struct PerDiskNames {
    char text[kPerDiskValueCount][MAX_METRIC_NAME_LEN];
};

constexpr PerDiskNames perDiskNames(const char* prefix) {
    constexpr const char* kValueNames[kPerDiskValueCount] = {
        "read_ops",          "bytes_read",        "tot_disk_wait_rd",  "tot_queue_wait_rd",
        "min_disk_wait_rd",  "min_queue_wait_rd", "max_disk_wait_rd",  "max_queue_wait_rd",
        "write_ops",         "bytes_written",     "tot_disk_wait_wr",  "tot_queue_wait_wr",
        "min_disk_wait_wr",  "min_queue_wait_wr", "max_disk_wait_wr",  "max_queue_wait_wr",
    };
    PerDiskNames names{};
    for (uint32_t i = 0; i < kPerDiskValueCount; ++i) joinName(names.text[i], {prefix, kValueNames[i]});
    return names;
}

// Lead rows of the sensor's own, then the sixteen per-disk rows.
template <std::size_t Lead>
struct PerDiskRows {
    CounterRow rows[Lead + kPerDiskValueCount];
};

// Writes the sixteen rows from out on. Each side: operations and bytes
// count up; then the total, minimum and maximum of the disk and the queue
// wait, in seconds.
constexpr void putPerDiskRows(CounterRow* out, const PerDiskNames& names, uint16_t firstElement) {
    for (uint32_t i = 0; i < kPerDiskValueCount; ++i) {
        const uint32_t onSide = i % 8;
        const bool counted = onSide < 2;
        const bool total = onSide == 2 || onSide == 3;
        out[i] = {names.text[i], static_cast<uint16_t>(firstElement + i), counted ? DT_UINT_64 : DT_FPMICRO_64,
                  counted || total ? SEMTYPE_TOTALCOUNTER : SEMTYPE_QUANTITY, kWrittenBySensor};
    }
}

// names must outlive the rows (a constexpr object at namespace scope).
constexpr PerDiskRows<0> perDiskRows(const PerDiskNames& names, uint16_t firstElement) {
    PerDiskRows<0> table{};
    putPerDiskRows(table.rows, names, firstElement);
    return table;
}

// Bytes of the sixteen values in a record, as their rows lay them out.
constexpr uint32_t perDiskValuesSize() {
    const PerDiskNames names{};
    const PerDiskRows<0> table = perDiskRows(names, 0);
    return valuesSize(CounterTable{table.rows});
}
constexpr uint32_t kPerDiskValuesSize = perDiskValuesSize();
static_assert(kPerDiskValuesSize == 128, "sixteen 8-byte values");

template <std::size_t Lead>
constexpr PerDiskRows<Lead> perDiskRows(const CounterRow (&lead)[Lead], const PerDiskNames& names,
                                        uint16_t firstElement) {
    PerDiskRows<Lead> table{};
    for (std::size_t i = 0; i < Lead; ++i) table.rows[i] = lead[i];
    putPerDiskRows(table.rows + Lead, names, firstElement);
    return table;
}

// The per-disk values of a keyed record at offset, and the sensor's one note
// on the per-bucket fields.
class PerDiskBlock {
public:
    explicit PerDiskBlock(uint32_t offset) : offset(offset) {}
    void fill(const KavstatRecord& reply, unsigned char* record, const std::string& request, Logger& log) {
        notePerBucketFields(noted, fillPerDiskValues(reply, record + offset, log), request, log);
    }

private:
    const uint32_t offset;
    bool noted = false;
};

#endif
