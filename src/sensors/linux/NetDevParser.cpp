/*
 * Checks the column header of the network device table and reads its interface lines. The counters
 * are taken by position, so parseLine relies on the layout that headerMatches tests.
 */
#include "sensors/linux/NetDevParser.h"

#include "sensors/LineScanner.h"

#include <cstring>

namespace NetDev {

const char* const netFileSecondLine =
    "face|bytespacketserrsdropfifoframecompressedmulticast|bytespacketserrsdropfifocollscarriercompressed";

bool headerMatches(std::string_view line) {
    const std::size_t wanted = std::strlen(netFileSecondLine);
    std::string packed;
    packed.reserve(line.size());
    // Dropping spaces makes the comparison independent of column widths.
    for (char c : line) {
        if (c != ' ') packed.push_back(c);
    }
    return packed.compare(0, wanted, netFileSecondLine) == 0 && packed.size() >= wanted;
}

LineKind parseLine(std::string_view line, Interface& out) {
    LineScanner scan(line);
    if (scan.atEnd()) return LineKind::Blank;
    std::string_view rest = scan.remaining();
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0) return LineKind::Malformed;
    out.name.assign(rest.data(), colon);
    // Starting right after the colon handles "eth0:123" as well as "eth0: 123". On Malformed, out
    // may already hold the name and some counters.
    LineScanner numbers(rest.substr(colon + 1));
    for (uint64_t& counter : out.counters) {
        if (!numbers.readU64(counter)) return LineKind::Malformed;
    }
    return LineKind::Data;
}

}  // namespace NetDev
