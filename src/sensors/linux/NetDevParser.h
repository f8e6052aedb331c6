#ifndef KELVO_SENSORS_LINUX_NETDEVPARSER_H
#define KELVO_SENSORS_LINUX_NETDEVPARSER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Parsing of the kernel's per-interface counter table ("/proc/net/dev").
namespace NetDev {

constexpr std::size_t NUM_COUNTERS = 16;

// The second header line with its blanks removed: the column layout the
// records are built for.
extern const char* const netFileSecondLine;

// True when line, with every blank removed, begins with netFileSecondLine
// (further columns after it are accepted).
bool headerMatches(std::string_view line);

struct Interface {
    std::string name;
    uint64_t counters[NUM_COUNTERS];  // receive then transmit, in column order
};

enum class LineKind { Blank, Data, Malformed };

// One data line "name: c1 ... c16". The name is the text before the first
// colon after leading white space. Malformed: no colon, no name, or fewer
// than sixteen numbers.
LineKind parseLine(std::string_view line, Interface& out);

}  // namespace NetDev

#endif
