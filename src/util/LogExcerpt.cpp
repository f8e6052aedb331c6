/*
 * Measures the escaped text first and cuts only when it is too wide, so a text that exactly fills
 * maxChars keeps its end. The cut relies on escapedWidth giving the very number of characters
 * appendEscaped writes for a byte; change the two together.
 */
#include "util/LogExcerpt.h"

namespace {

constexpr std::string_view kCutMark = "...";

std::size_t escapedWidth(unsigned char byte) {
    if (byte == '\\') return 2;
    return byte >= 0x20 && byte < 0x7f ? 1 : 4;
}

void appendEscaped(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789abcdef";
    if (byte == '\\') {
        out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
        out += static_cast<char>(byte);
    } else {
        out += "\\x";
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
}

// Whether the whole text escaped fits in maxChars; stops counting early.
bool fitsWhole(std::string_view text, std::size_t maxChars) {
    std::size_t width = 0;
    for (char c : text) {
        width += escapedWidth(static_cast<unsigned char>(c));
        if (width > maxChars) return false;
    }
    return true;
}

}  // namespace

std::string logExcerpt(std::string_view text, std::size_t maxChars) {
    std::string out;
    if (fitsWhole(text, maxChars)) {
        out.reserve(text.size());
        for (char c : text) appendEscaped(out, static_cast<unsigned char>(c));
        return out;
    }
    // Too long: whole escapes up to the room left for the cut mark.
    const std::size_t room = maxChars >= kCutMark.size() ? maxChars - kCutMark.size() : 0;
    out.reserve(maxChars);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Stops before an escape that would not fit whole. With maxChars 10 the room is 7: "abcde"
        // and two line feeds need 13, so the first line feed (5 + 4) ends the loop and the result
        // is "abcde...".
        if (out.size() + escapedWidth(byte) > room) break;
        appendEscaped(out, byte);
    }
    if (maxChars >= kCutMark.size()) out += kCutMark;
    return out;
}
