/*
 * Reads a latency channel's average, minimum, maximum and count from a record's statistics into
 * four consecutive 8-byte fields. Both public readers share the same two helpers and differ in how
 * they take a failure: one stops and reports it, the other carries on. The channel lookup is
 * separate and touches no record.
 */
#include "sensors/vesk/RpcLatency.h"

#include <cstring>

#include "sensors/FixedPoint.h"

namespace {

// The three times of a channel, in record order; the count follows them.
const char* const kTimeKeys[] = {"_av_", "_min_", "_max_"};

bool readTime(const KavstatRecord& record, std::size_t i, unsigned char* dst, Logger& log) {
    double seconds = 0.0;
    if (!record.getDoubleStat(kTimeKeys[i], seconds, log)) return false;
    storeUnsigned(dst + 8 * i, 8, secondsToMicros(seconds));
    return true;
}

// The getter delivers the count in network byte order.
bool readCount(const KavstatRecord& record, unsigned char* dst, Logger& log) {
    uint64_t count = 0;
    if (!record.getInt64Stat("_cnt_", count, log)) return false;
    std::memcpy(dst + 24, &count, sizeof count);
    return true;
}

}  // namespace

std::size_t findChannel(const LatencyChannel* channels, std::size_t count, const char* object) {
    for (std::size_t c = 0; c < count; ++c)
        if (std::strcmp(object, channels[c].object) == 0) return c;
    return count;
}

// If _min_ is missing, the average is already written at byte 0, while bytes 8 to 31 keep what
// they held.
bool readLatencyChain(const KavstatRecord& record, unsigned char* dst, Logger& log) {
    for (std::size_t i = 0; i < 3; ++i)
        if (!readTime(record, i, dst, log)) return false;
    return readCount(record, dst, log);
}

void readLatencyEach(const KavstatRecord& record, unsigned char* dst, Logger& log) {
    for (std::size_t i = 0; i < 3; ++i) readTime(record, i, dst, log);
    readCount(record, dst, log);
}
