#ifndef KELVO_SENSORS_LINUX_DFOUTPUTPARSER_H
#define KELVO_SENSORS_LINUX_DFOUTPUTPARSER_H

#include <cstdint>
#include <string>
#include <string_view>

// Parsing of the portable free-space listing: a header line, then per file
// system "device size used available use% mountpoint", sizes in KiB.
namespace DfOutput {

struct FileSystem {
    std::string mountPoint;
    uint64_t total = 0;
    uint64_t used = 0;
    uint64_t available = 0;
};

enum class LineKind { Blank, Data, Malformed };

// One line after the header. The mount point is everything after the capacity
// column (it may hold blanks). Malformed: fewer than six words, or a size
// column that is not a number (such as "-").
LineKind parseLine(std::string_view line, FileSystem& out);

}  // namespace DfOutput

#endif
