#ifndef KELVO_SENSORS_VESK_PERDISKVALUES_H
#define KELVO_SENSORS_VESK_PERDISKVALUES_H

// The sixteen I/O values of one disk (or of the whole node): operations,
// bytes and wait times of reads from the record's read part, then the same
// of writes from its write part. Each number is big-endian; the times are
// fixed-point microseconds.

#include <cstdint>
#include <string>

#include "sensors/vesk/KavstatRecord.h"
#include "util/Logger.h"

struct VeskPerDiskData {
    uint64_t veskNumDiskReadOps;
    uint64_t veskBytesRead;
    uint64_t veskTotalDiskReadWaitTime;
    uint64_t veskTotalQueueReadWaitTime;
    uint64_t veskMinDiskReadWaitTime;
    uint64_t veskMinQueueReadWaitTime;
    uint64_t veskMaxDiskReadWaitTime;
    uint64_t veskMaxQueueReadWaitTime;
    uint64_t veskNumDiskWriteOps;
    uint64_t veskBytesWrite;
    uint64_t veskTotalDiskWriteWaitTime;
    uint64_t veskTotalQueueWriteWaitTime;
    uint64_t veskMinDiskWriteWaitTime;
    uint64_t veskMinQueueWriteWaitTime;
    uint64_t veskMaxDiskWriteWaitTime;
    uint64_t veskMaxQueueWriteWaitTime;
};
static_assert(sizeof(VeskPerDiskData) == 128, "sixteen 8-byte values");

constexpr uint32_t kPerDiskValueCount = 16;

// Fills the sixteen values at dst (128 bytes, any alignment); a value whose
// key and fallback key are both missing is 0. The minimum and maximum times
// prefer the tool's auto-reset per-bucket keys. Returns whether the read part
// carried the per-bucket minimum disk wait, which tells whether the tool
// offers those keys at all.
bool fillPerDiskValues(const KavstatRecord& record, unsigned char* dst, Logger& log);

// Once per sensor (checked goes true): says whether the tool behind request
// offers the per-bucket keys, an Info when it does and a Warning when not.
void notePerBucketFields(bool& checked, bool perBucket, const std::string& request, Logger& log);

#endif
