#include "sensors/ceph/CephReplyParser.h"

#include <cstdlib>

namespace {

// The non-empty pieces of text between separators.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

bool isCephTerminator(std::string_view line) { return line == "."; }

std::vector<CephFields> parseCephReply(std::string_view reply) {
    std::vector<CephFields> records;
    for (std::string_view line : pieces(reply, '\n')) {
        const std::vector<std::string_view> fields = pieces(line, ',');
        if (fields.empty()) continue;
        CephFields record;
        for (std::string_view field : fields) {
            const std::vector<std::string_view> parts = pieces(field, ':');
            if (parts.size() < 2) continue;
            record.emplace(std::string(parts[0]), std::string(parts[1]));  // the first value of a key stays
        }
        records.push_back(std::move(record));
    }
    return records;
}

uint64_t parseCephNumber(std::string_view text) {
    // strtoull reads exactly as a stream does, on a terminated copy.
    const std::string copy(text);
    return std::strtoull(copy.c_str(), nullptr, 10);
}
