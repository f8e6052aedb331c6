#ifndef KELVO_TESTS_SUPPORT_TEXTSEARCH_H
#define KELVO_TESTS_SUPPORT_TEXTSEARCH_H

// Looks for a part in a whole text: a log, a program's output.

#include <cstddef>
#include <string>

namespace testsupport {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often part stands in text, the matches not overlapping.
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace testsupport

#endif
