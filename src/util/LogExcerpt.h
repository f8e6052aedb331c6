#ifndef KELVO_UTIL_LOGEXCERPT_H
#define KELVO_UTIL_LOGEXCERPT_H

#include <cstddef>
#include <string>
#include <string_view>

// Outside text (a reply, a command's output, a line of a file, a name from a
// configuration) made fit to stand in a log line: it can neither act on the
// terminal that shows the log nor start a line of its own.
//
// Bytes from 0x20 to 0x7e stand as they are, a backslash is doubled, and every
// other byte, UTF-8 included, is written as \xNN (two lower-case hex digits):
// C1 controls and direction marks hide in valid UTF-8 too, and a log of plain
// ASCII reads the same everywhere.
//
// The result has at most maxChars characters. When the escaped text is longer
// it is cut after a whole escape and ends with "...", so an excerpt cannot
// push the rest of a message out of the logger's fixed-size line.
constexpr std::size_t kLogExcerptChars = 256;
// For a whole message built around outside text, or a reply shown whole:
// room is left for the fixed words within the logger's 1023 characters.
constexpr std::size_t kLogLineExcerptChars = 900;
std::string logExcerpt(std::string_view text, std::size_t maxChars = kLogExcerptChars);

#endif
