// The pool listing, read by token positions.
#include "fuzz/FuzzTarget.h"
#include "sensors/VeskCapParser.h"
#include "sensors/vesk/ReplyLines.h"

KELVO_FUZZ_TARGET(vesk_pool) {
    const std::vector<std::string> lines =
        vesktest::replyLines(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<VeskCapParser::Record> rows;
    std::string error;
    VeskCapParser().parsePoolResponse(&lines, rows, error);
    // A failed parse must hand back no rows, not even those read before the bad line.
    if (!error.empty()) FUZZ_CHECK(rows.empty());
    // One line yields at most one row.
    FUZZ_CHECK(rows.size() <= lines.size());
    for (const auto& row : rows) {
        FUZZ_CHECK(row.size() <= 7);
        // A row never stores a key with empty text.
        for (const auto& [key, value] : row) FUZZ_CHECK(!value.empty());
    }
    return 0;
}
