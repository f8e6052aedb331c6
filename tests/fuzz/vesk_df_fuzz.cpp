// The disk-free tables summed per pool and usage kind.
#include "fuzz/FuzzTarget.h"
#include "sensors/VeskCapParser.h"
#include "sensors/vesk/ReplyLines.h"

// A pool always comes with four usage kinds of three values each, however little of the table was
// readable, so a reader may index them without checking.
KELVO_FUZZ_TARGET(vesk_df) {
    const std::vector<std::string> lines =
        vesktest::replyLines(std::string_view(reinterpret_cast<const char*>(data), size));
    VeskCapParser::PoolSums sums;
    std::vector<VeskCapParser::Record> disks;
    VeskCapParser::InodeValues inodes;
    std::string error;
    VeskCapParser().parseKavDFResponse(&lines, sums, disks, inodes, error);
    if (!error.empty()) FUZZ_CHECK(sums.empty() && disks.empty() && inodes.empty());
    for (const auto& [pool, kinds] : sums) {
        FUZZ_CHECK(kinds.size() == 4);
        for (const auto& [kind, values] : kinds) FUZZ_CHECK(values.size() == 3);
    }
    // A pool enters the sums through a disk row, so there can't be more pools than disks.
    for (const auto& disk : disks) FUZZ_CHECK(disk.count("tarq") == 1 && sums.size() <= disks.size());
    // Inode values come as a full set of four or not at all.
    FUZZ_CHECK(inodes.empty() || inodes.size() == 4);
    return 0;
}
