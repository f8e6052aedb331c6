#ifndef KELVO_TESTS_SENSORS_VESK_REPLYLINES_H
#define KELVO_TESTS_SENSORS_VESK_REPLYLINES_H

#include <string>
#include <string_view>
#include <vector>

#ifdef KELVO_SOURCE_DIR
#include "support/Fixtures.h"
#endif

namespace vesktest {

// Text cut into lines as the command-proxy clients return them: each line
// keeps its newline; a last line without one stays without.
inline std::vector<std::string> replyLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

#ifdef KELVO_SOURCE_DIR
inline std::string fixturePath(const std::string& name) { return testsupport::fixturePath("vesk/" + name); }

// The text of tests/fixtures/vesk/<name>; empty when it cannot be read.
inline std::string fixtureText(const std::string& name) { return testsupport::fixtureText("vesk/" + name); }

// The lines of tests/fixtures/vesk/<name>; none when it cannot be read.
inline std::vector<std::string> fixtureReply(const std::string& name) { return replyLines(fixtureText(name)); }

// Table cases give either the reply text or the name of a fixture file.
inline std::vector<std::string> replyOrFixture(const std::string& textOrName) {
    bool isFixture = textOrName.size() > 6 && textOrName.compare(textOrName.size() - 6, 6, ".reply") == 0;
    return isFixture ? fixtureReply(textOrName) : replyLines(textOrName);
}
#endif

}  // namespace vesktest

#endif
