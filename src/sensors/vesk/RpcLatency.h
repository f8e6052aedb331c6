#ifndef KELVO_SENSORS_VESK_RPCLATENCY_H
#define KELVO_SENSORS_VESK_RPCLATENCY_H

// RPC latency channels of the counter tool. A channel is four values:
// average, minimum and maximum in fixed-point microseconds and a count, read
// from a reply record's statistics. Each is big-endian in the record.

#include <cstddef>
#include <cstdint>

#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/KavstatRecord.h"
#include "util/Logger.h"

constexpr uint32_t kLatencyValueCount = 4;

// One channel of a record: its name in the reply (_obj_), the metric prefix
// (its rows are "vesk_rpcs_<prefix>_av" .. "_cnt") and the element of its
// first row (the others follow it).
struct LatencyChannel {
    const char* object;
    const char* prefix;
    uint16_t firstElement;
};

// The value rows of a record of channels, in channel order, and their metric
// names, built when the program is (a name that does not fit its field fails
// the build). The helpers below write the values (Block rows), a channel at a
// time. The rows point into the names: define a table as a constexpr object
// at namespace scope.
template <std::size_t Channels>
struct LatencyTable {
    static constexpr std::size_t kRows = Channels * kLatencyValueCount;

    constexpr explicit LatencyTable(const LatencyChannel (&channels)[Channels]) : names{}, rows{} {
        constexpr const char* kSuffixes[kLatencyValueCount] = {"_av", "_min", "_max", "_cnt"};
        for (std::size_t c = 0; c < Channels; ++c) {
            for (std::size_t v = 0; v < kLatencyValueCount; ++v) {
                const std::size_t row = c * kLatencyValueCount + v;
                joinName(names[row], {"vesk_rpcs_", channels[c].prefix, kSuffixes[v]});
                const bool time = v + 1 < kLatencyValueCount;
                rows[row] = {names[row], static_cast<uint16_t>(channels[c].firstElement + v),
                             time ? DT_FPMICRO_64 : DT_UINT_64, time ? SEMTYPE_QUANTITY : SEMTYPE_DELTACOUNTER,
                             kWrittenBySensor};
            }
        }
    }

    char names[kRows][MAX_METRIC_NAME_LEN];
    CounterRow rows[kRows];
};

// Offset of channel's first value from the first value of table.
constexpr uint32_t channelOffset(const CounterTable& table, std::size_t channel) {
    return offsetInValues(table, channel * kLatencyValueCount);
}

// The index of the channel named object, or count when none is.
std::size_t findChannel(const LatencyChannel* channels, std::size_t count, const char* object);
template <std::size_t Channels>
std::size_t findChannel(const LatencyChannel (&channels)[Channels], const char* object) {
    return findChannel(channels, Channels, object);
}

// Both write the channel's four values at dst (32 bytes, any alignment);
// a value not read leaves its field as it was.
// Reads the values in order and stops at the first missing one; true when
// all four were read.
bool readLatencyChain(const KavstatRecord& record, unsigned char* dst, Logger& log);
// Reads each value on its own.
void readLatencyEach(const KavstatRecord& record, unsigned char* dst, Logger& log);

#endif
