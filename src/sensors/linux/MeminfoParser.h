#ifndef KELVO_SENSORS_LINUX_MEMINFOPARSER_H
#define KELVO_SENSORS_LINUX_MEMINFOPARSER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// The /proc/meminfo keys the memory record carries, in record order.
constexpr size_t MEMINFO_KEY_COUNT = 17;
extern const std::string_view meminfoKeys[MEMINFO_KEY_COUNT];

// The values of one poll, in meminfoKeys order; 0 for a key the file lacks.
struct MeminfoValues {
    int64_t values[MEMINFO_KEY_COUNT] = {};
};

// Takes the "Key: number" pairs of one line; a key seen again replaces the
// earlier value, and keys the record does not carry are ignored.
void parseMeminfoLine(std::string_view line, MeminfoValues& values);

#endif
