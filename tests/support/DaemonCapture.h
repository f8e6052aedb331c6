#ifndef KELVO_TESTS_SUPPORT_DAEMONCAPTURE_H
#define KELVO_TESTS_SUPPORT_DAEMONCAPTURE_H

// What end-to-end tests compute from a daemon's capture: the bytes of its
// whole messages, and the cluster part of a record's metric key.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "support/IpfixStreamChecker.h"
#include "util/FNV1AHash.h"

namespace testsupport {

// The capture up to the end of its last whole message (a daemon stopped
// mid-message leaves a partial tail that no decoder should be given).
inline std::string wholeMessages(const std::string& bytes, const IpfixConnection& conn) {
    if (conn.messages.empty()) return std::string();
    return bytes.substr(0, conn.messages.back().offset + conn.messages.back().length);
}

// The FNV-1a chain over 64-byte key fields (each name NUL-filled to 64), as
// collectors compute a record's metricClusterID.
inline uint32_t keyChain64(std::initializer_list<const char*> names) {
    uint32_t hash = 0;
    bool first = true;
    for (const char* name : names) {
        char field[64] = {};
        std::strncpy(field, name, sizeof field - 1);
        hash = first ? FNV1AHash32(field, sizeof field) : FNV1AHashAppend32(hash, field, sizeof field);
        first = false;
    }
    return hash;
}

}  // namespace testsupport

#endif
