#ifndef KELVO_SENSORS_VESK_RPCLATENCY_H
#define KELVO_SENSORS_VESK_RPCLATENCY_H

// One RPC latency channel of the counter tool: average, minimum and maximum
// in fixed-point microseconds and a count, read from a record's statistics.

#include <cstdint>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "sensors/vesk/KavstatRecord.h"
#include "util/Logger.h"

struct latencyMetrics_t {
    uint64_t avgVal;  // all four big-endian
    uint64_t minVal;
    uint64_t maxVal;
    uint64_t count;
};
static_assert(sizeof(latencyMetrics_t) == 32, "latency channel is 32 bytes");

// The four rows of a channel, "vesk_rpcs_<prefix>_av" .. "_cnt", elements
// firstElement to firstElement + 3.
void appendLatencyRows(std::vector<MetricsMetadata>& rows, const char* prefix, uint16_t firstElement);

// Reads the values in order and stops at the first missing one: the values
// after it stay 0 and a count not reached is left as it was. True when all
// four were read.
bool readLatencyChain(const KavstatRecord& record, latencyMetrics_t& lat, Logger& log);

// Reads each value on its own; a missing one is 0.
void readLatencyEach(const KavstatRecord& record, latencyMetrics_t& lat, Logger& log);

#endif
