#include "sensors/ceph/CephReplyParser.h"

#include <cstdlib>
#include <string>

namespace {

// Calls each(piece) for the non-empty pieces of text between separators, in
// order, until it returns false.
template <class Each>
void forEachPiece(std::string_view text, char separator, Each each) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start && !each(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

}  // namespace

bool isCephTerminator(std::string_view line) { return line == "."; }

CephLines parseCephReply(std::string_view reply) {
    CephLines lines(reply);
    forEachPiece(reply, '\n', [&](std::string_view line) {
        bool hasFields = false;
        forEachPiece(line, ',', [&](std::string_view field) {
            hasFields = true;
            std::string_view parts[2];
            size_t count = 0;
            forEachPiece(field, ':', [&](std::string_view part) {
                parts[count++] = part;
                return count < 2;  // pieces after the second are ignored
            });
            if (count == 2) lines.add(parts[0], parts[1]);
            return true;
        });
        if (hasFields) lines.closeGroup(PairGroups::Repeated::FirstStays);
        return true;
    });
    return lines;
}

uint64_t parseCephNumber(std::string_view text) {
    // strtoull reads exactly as a stream does, on a terminated copy.
    const std::string copy(text);
    return std::strtoull(copy.c_str(), nullptr, 10);
}
