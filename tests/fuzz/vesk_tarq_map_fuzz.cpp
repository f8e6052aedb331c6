// The disk-to-pool map built from a disk-list reply.
#include "fuzz/FuzzTarget.h"
#include "sensors/vesk/ReplyLines.h"
#include "sensors/vesk/TarqInfo.h"

KELVO_FUZZ_TARGET(vesk_tarq_map) {
    const std::vector<std::string> lines =
        vesktest::replyLines(std::string_view(reinterpret_cast<const char*>(data), size));
    TarqInfo::tarqMap_t map;
    const std::string* bad = TarqInfo::fillMap(lines, map);
    // The returned pointer is null or points at an element of lines itself, so it may be used only
    // while that vector lives unchanged.
    if (bad != nullptr) FUZZ_CHECK(bad >= lines.data() && bad < lines.data() + lines.size());
    FUZZ_CHECK(map.size() <= lines.size());
    for (const auto& [disk, where] : map) {
        // A disk is entered only once its pool and file system are known too.
        FUZZ_CHECK(!disk.empty() && !where.pool.empty() && !where.fs.empty());
        FUZZ_CHECK(where.pool.find('\n') == std::string::npos);
    }
    return 0;
}
