#include "sensors/linux/DfOutputParser.h"

#include "sensors/LineScanner.h"

namespace DfOutput {

LineKind parseLine(std::string_view line, FileSystem& out) {
    LineScanner scan(line);
    if (scan.atEnd()) return LineKind::Blank;
    std::string_view device, percent;
    if (!scan.readWord(device)) return LineKind::Malformed;
    // Each number must be a whole word: "12x" is not a size.
    for (uint64_t* value : {&out.total, &out.used, &out.available}) {
        std::string_view word;
        if (!scan.readWord(word)) return LineKind::Malformed;
        LineScanner number(word);
        if (!number.readU64(*value) || !number.atEnd()) return LineKind::Malformed;
    }
    if (!scan.readWord(percent)) return LineKind::Malformed;
    // The mount point is the last column, so it is all that follows: blanks
    // inside it are part of the name.
    scan.skipSpace();
    std::string_view mountPoint = scan.remaining();
    if (mountPoint.empty()) return LineKind::Malformed;
    out.mountPoint.assign(mountPoint.data(), mountPoint.size());
    return LineKind::Data;
}

}  // namespace DfOutput
