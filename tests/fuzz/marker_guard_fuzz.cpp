// A command's output as the command proxy passes it on, cut at NUL bytes
// into the reads of its pipe: whatever the cut, the client never sees a line
// equal to the end marker or the error line from the command. Output without
// such a line passes unchanged; output with one passes up to that line, then
// the error line, and nothing after.
#include <string>
#include <string_view>

#include "fuzz/FuzzTarget.h"
#include "sensors/kavdfProxy/MarkerGuard.h"

namespace {

const std::string kMarker = "_response_ kavDFEnd\n";
const std::string kError = "_response_ kavDFError\n";

}  // namespace

KELVO_FUZZ_TARGET(marker_guard) {
    std::string passed, output;
    MarkerGuard guard(kMarker, kError, [&](std::string_view bytes) { passed.append(bytes); });
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const std::size_t cut = input.find('\0');
        const std::string_view piece = input.substr(0, cut);
        output.append(piece);
        guard.feed(piece);
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + 1);
    }
    // The reference: the first line that would read as the marker or the
    // error line (a last line without its line feed gets one from the proxy).
    std::size_t caught = std::string::npos;
    for (std::size_t start = 0; start < output.size() && caught == std::string::npos;) {
        const std::size_t feed = output.find('\n', start);
        const std::string line = feed == std::string::npos ? output.substr(start) + "\n"
                                                           : output.substr(start, feed + 1 - start);
        if (line == kMarker || line == kError) caught = start;
        start = feed == std::string::npos ? output.size() : feed + 1;
    }
    const bool whole = guard.finish();
    FUZZ_CHECK(whole == (caught == std::string::npos));
    FUZZ_CHECK(passed == (whole ? output : output.substr(0, caught) + kError));
    return 0;
}
