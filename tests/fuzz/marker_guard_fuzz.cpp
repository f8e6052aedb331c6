// A command's output as the command proxy passes it on, cut at NUL bytes
// into the reads of its pipe: whatever the cut, the client never sees a line
// equal to the end marker from the command. Output without such a line
// passes unchanged; output with one passes up to that line, then the error
// line, and nothing after.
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
    if (guard.finish()) {
        FUZZ_CHECK(passed == output);
        FUZZ_CHECK(output.compare(0, kMarker.size(), kMarker) != 0);
        FUZZ_CHECK(output.find("\n" + kMarker) == std::string::npos);
        const std::string body = kMarker.substr(0, kMarker.size() - 1);
        FUZZ_CHECK(output != body && (output.size() < body.size() + 1 ||
                                      output.compare(output.size() - body.size() - 1, std::string::npos,
                                                     "\n" + body) != 0));
        return 0;
    }
    // Broken: a prefix of the output that ends at a line start, then the error line.
    FUZZ_CHECK(passed.size() >= kError.size());
    FUZZ_CHECK(passed.compare(passed.size() - kError.size(), kError.size(), kError) == 0);
    const std::string before = passed.substr(0, passed.size() - kError.size());
    FUZZ_CHECK(output.compare(0, before.size(), before) == 0);
    FUZZ_CHECK(before.empty() || before.back() == '\n');
    const std::string_view at = std::string_view(output).substr(before.size());
    const std::string_view body = std::string_view(kMarker).substr(0, kMarker.size() - 1);
    FUZZ_CHECK(at.substr(0, kMarker.size()) == kMarker || at == body);
    // The first marker line of the output is the one caught.
    FUZZ_CHECK(before.compare(0, kMarker.size(), kMarker) != 0 && before.find("\n" + kMarker) == std::string::npos);
    return 0;
}
