#ifndef KELVO_TESTS_SUPPORT_FIXTURES_H
#define KELVO_TESTS_SUPPORT_FIXTURES_H

// The one way tests find and read their fixture files under tests/fixtures.
// Header-only, so that test programs without the support library read them too.

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// tests/fixtures/<relative> in the source tree.
inline std::string fixturePath(const std::string& relative) {
    return std::string(KELVO_SOURCE_DIR) + "/tests/fixtures/" + relative;
}

// The bytes of tests/fixtures/<relative>; empty when it cannot be read.
inline std::string fixtureText(const std::string& relative) {
    std::ifstream in(fixturePath(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testsupport

#endif
