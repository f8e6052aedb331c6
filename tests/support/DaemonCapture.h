#ifndef KELVO_TESTS_SUPPORT_DAEMONCAPTURE_H
#define KELVO_TESTS_SUPPORT_DAEMONCAPTURE_H

// What end-to-end tests compute from a daemon's capture: the bytes of its
// whole messages, templates and streams, and the cluster part of a record's metric key.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/IpfixStreamChecker.h"
#include "util/FNV1AHash.h"

namespace testsupport {

// The capture up to the end of its last whole message (a daemon stopped
// mid-message leaves a partial tail that no decoder should be given).
inline std::string wholeMessages(const std::string& bytes, const IpfixConnection& conn) {
    if (conn.messages.empty()) return std::string();
    return bytes.substr(0, conn.messages.back().offset + conn.messages.back().length);
}

// The template of a connection that holds the element, or null.
inline const IpfixTemplate* templateWith(const IpfixConnection& conn, uint16_t element) {
    for (const auto& t : conn.templates)
        if (t.second.fieldIndex(element) >= 0) return &t.second;
    return nullptr;
}

// The bytes of the last connection that sent any (a daemon that reconnected
// sends its whole stream again on the new one).
inline std::string lastConnectionBytes(const std::vector<std::string>& connections) {
    std::string stream;
    for (const std::string& bytes : connections)
        if (!bytes.empty()) stream = bytes;
    return stream;
}

// The FNV-1a chain over fixed-width key fields, as collectors compute a
// record's metricClusterID: each name NUL-filled to its width; a null name is
// a key the record lacks (left out; the chain then starts from 0).
inline uint32_t keyChain(const std::vector<std::pair<const char*, size_t>>& fields) {
    uint32_t hash = 0;
    bool first = true;
    for (const auto& [name, width] : fields) {
        if (name != nullptr) {
            std::string field(width, '\0');
            std::strncpy(&field[0], name, width - 1);
            const uint32_t length = static_cast<uint32_t>(width);
            hash = first ? FNV1AHash32(field.data(), length) : FNV1AHashAppend32(hash, field.data(), length);
        }
        first = false;
    }
    return hash;
}

// keyChain over 64-byte fields.
inline uint32_t keyChain64(std::initializer_list<const char*> names) {
    std::vector<std::pair<const char*, size_t>> fields;
    for (const char* name : names) fields.emplace_back(name, 64);
    return keyChain(fields);
}

}  // namespace testsupport

#endif
