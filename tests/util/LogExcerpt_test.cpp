/*
 * Checks logExcerpt from two sides: a table pins the exact result for chosen texts, and a seeded
 * random run checks what must hold for arbitrary bytes. The random run needs a way back from the
 * escaped form, so unescape undoes the escaping and its result is compared with the source text,
 * while plainAscii tests the range of the output characters.
 */
#include "util/LogExcerpt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace std::string_literals;

// Reverses the escaping: \\ and \xNN; anything else stands for itself.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            // Reads the two hex digits after \x. The loop adds the fourth step itself, so i moves
            // by 3 here: for \x1b at index 0 the digits are at 2 and 3, and reading goes on at 4.
            // The text must hold whole escapes.
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
    }
    return out;
}

bool plainAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
    return true;
}

TEST(LogExcerpt, EscapesEveryByteThatCouldActOnATerminalOrSplitTheLine) {
    struct Case {
        const char* what;
        std::string text;
        size_t maxChars;
        std::string want;
    };
    // With a bound of 8, ESC takes 4 characters and abcd fills the rest. One letter more leaves 5
    // beside the mark, enough for the escape and one letter. Literals such as "\x1b" "abcd" are
    // split because a hex escape would swallow the letters after it.
    const Case cases[] = {
        {"printable text stays", "host-1: 42 ok ~{}", 256, "host-1: 42 ok ~{}"},
        {"backslash doubled", R"(C:\x41\)", 256, R"(C:\\x41\\)"},
        {"title and clear-screen sequences", "\x1b]0;owned\x07\x1b[2J", 256, R"(\x1b]0;owned\x07\x1b[2J)"},
        {"NUL inside", "a\0b"s, 256, R"(a\x00b)"},
        {"line ends and tab", "one\r\ntwo\t", 256, R"(one\x0d\x0atwo\x09)"},
        {"DEL", "\x7f", 256, R"(\x7f)"},
        {"valid UTF-8 is escaped too", "caf\xc3\xa9", 256, R"(caf\xc3\xa9)"},
        {"C1 CSI hidden in valid UTF-8", "\xc2\x9b" "2J", 256, R"(\xc2\x9b2J)"},
        {"invalid UTF-8", "\xff\xfe", 256, R"(\xff\xfe)"},
        {"exactly fits: no cut mark", "\x1b" "abcd", 8, R"(\x1babcd)"},
        {"one over: cut with mark", "\x1b" "abcde", 8, R"(\x1ba...)"},
        {"cut never splits an escape", "ab\x1b\x1b\x1b", 8, R"(ab...)"},
        {"cut never splits a doubled backslash", "abcd\\efgh", 8, R"(abcd...)"},
        {"long excerpt", std::string(1000, 'a'), 256, std::string(253, 'a') + "..."},
        {"no room even for the mark", "abcdef", 2, ""},
        {"empty", "", 256, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(logExcerpt(c.text, c.maxChars), c.want);
    }
    // No bound is passed, so this pins the default: 63 * 4 + 3 = 255, and a 64th escape would need
    // 259.
    EXPECT_EQ(logExcerpt(std::string(300, '\x1b')).size(), 255u);  // 63 escapes and the mark
}

// Any bytes: the result is plain ASCII within the bound, and an uncut result
// gives back the text exactly.
TEST(LogExcerpt, AnyBytesGivePlainAsciiWithinTheBoundAndReadBack) {
    std::mt19937 random(41);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> length(0, 300);
    std::uniform_int_distribution<size_t> bound(0, 400);
    for (int round = 0; round < 2000; ++round) {
        std::string text(length(random), '\0');
        for (char& c : text) c = static_cast<char>(byte(random));
        const size_t maxChars = bound(random);
        const std::string got = logExcerpt(text, maxChars);
        ASSERT_TRUE(plainAscii(got)) << got;
        ASSERT_LE(got.size(), maxChars);
        // A text can itself end in three dots, so the ending alone does not prove a cut; the
        // result must also fail to read back as the text.
        const bool cut = got.size() >= 3 && got.compare(got.size() - 3, 3, "...") == 0 && unescape(got) != text;
        if (cut) {
            const std::string kept = unescape(got.substr(0, got.size() - 3));
            ASSERT_EQ(text.compare(0, kept.size(), kept), 0) << "the kept part is not the text's start";
        } else if (maxChars >= 3) {
            ASSERT_EQ(unescape(got), text);
        }
    }
}

}  // namespace
