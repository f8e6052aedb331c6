// The mount-state reply of one file system.
#include "fuzz/FuzzTarget.h"
#include "sensors/VeskCapParser.h"
#include "sensors/vesk/ReplyLines.h"

KELVO_FUZZ_TARGET(vesk_status) {
    const std::vector<std::string> lines =
        vesktest::replyLines(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string error;
    int32_t result = VeskCapParser().processZEXStatusOutput(&lines, "fs1", error);
    FUZZ_CHECK(result == 0 || result == -1);
    // Result and message must agree: 0 goes with an empty text and -1 with a filled one, so a
    // caller may test either.
    FUZZ_CHECK((result == 0) == error.empty());
    return 0;
}
