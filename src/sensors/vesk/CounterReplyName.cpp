/*
 * Splits reply lines and queries into words and compares them by position, keeping nothing between
 * calls. Every readWord moves its scanner on, so the leading words must be taken first;
 * wordsAfterFirst then joins whatever is left.
 */
#include "sensors/vesk/CounterReplyName.h"

#include "sensors/LineScanner.h"
#include "sensors/vesk/KavstatResponse.h"

namespace {

// The words after the first, joined by separator.
std::string wordsAfterFirst(LineScanner& words, std::string_view separator) {
    std::string joined;
    std::string_view word;
    while (words.readWord(word)) {
        if (!joined.empty()) joined.append(separator);
        joined.append(word);
    }
    return joined;
}

}  // namespace

std::string beginLineName(std::string_view line) {
    LineScanner words(line);
    std::string_view tag, frame, tool;
    if (!words.readWord(tag) || tag != KavstatResponse::RESPONSE || !words.readWord(frame) ||
        frame != KavstatResponse::BEGIN || !words.readWord(tool))
        return std::string();
    return wordsAfterFirst(words, " ");
}

bool answersQuery(std::string_view replyName, std::string_view query) {
    if (replyName.empty()) return true;
    // Joining uses a scanner up, so each of the two spellings needs its own, with the tool's word
    // taken off first.
    LineScanner spaced(query), packed(query);
    std::string_view tool;
    spaced.readWord(tool);
    packed.readWord(tool);
    return replyName == wordsAfterFirst(spaced, " ") || replyName == wordsAfterFirst(packed, "");
}

FrameLine frameLineOf(std::string_view line) {
    LineScanner words(line);
    std::string_view tag, frame;
    if (!words.readWord(tag)) return FrameLine::Other;
    // An event is known by its first word alone; the second is read only once the first is the
    // response tag.
    if (tag == KavstatResponse::EVENT) return FrameLine::Event;
    if (tag != KavstatResponse::RESPONSE || !words.readWord(frame)) return FrameLine::Other;
    if (frame == KavstatResponse::BEGIN) return FrameLine::Begin;
    return frame == KavstatResponse::END ? FrameLine::End : FrameLine::Other;
}
