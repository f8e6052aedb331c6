#ifndef KELVO_UTIL_STRING_UTIL_H
#define KELVO_UTIL_STRING_UTIL_H

#include <cctype>
#include <string>
#include <string_view>

// Appends the pieces of source cut at any character of the set delimiter.
// Empty pieces are kept only when includeBlanks is non-zero; a trailing
// delimiter never gives a trailing empty piece.
template <class OutputIterator>
void split(const std::string& source, const char* delimiter, OutputIterator result,
           int includeBlanks = 0) {
    std::string::size_type prev = 0;
    std::string::size_type next;
    while ((next = source.find_first_of(delimiter, prev)) != std::string::npos) {
        if (includeBlanks != 0 || next != prev) *result++ = source.substr(prev, next - prev);
        prev = next + 1;
    }
    if (prev < source.size()) *result++ = source.substr(prev);
}

// Strips blanks, line ends and tabs at both ends.
inline std::string trim(const std::string& str) {
    static const char* const blanks = " \n\r\t";
    std::string::size_type first = str.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    std::string::size_type last = str.find_last_not_of(blanks);
    return str.substr(first, last - first + 1);
}

inline std::string tolowerstr(const std::string& source) {
    std::string result(source);
    // tolower takes the byte as unsigned char: a negative char is undefined.
    for (char& c : result) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return result;
}

// Splits a program path at its last "/": no "/" gives dirname "."; an empty
// base name gives basename ".". A null path counts as empty.
inline void dir_base_name(const char* cmnd, std::string& dirname, std::string& basename) {
    std::string path(cmnd != nullptr ? cmnd : "");
    std::string::size_type slash = path.rfind('/');
    std::string base;
    if (slash != std::string::npos) {
        dirname = path.substr(0, slash);
        base = path.substr(slash + 1);
    } else {
        dirname = ".";
        base = path;
    }
    basename = base.empty() ? std::string(".") : base;
}

// Calls onLine for every line of text (without its newline); a last line without
// a newline counts as a line.
template <class OnLine>
void forEachLineOf(std::string_view text, OnLine&& onLine) {
    while (!text.empty()) {
        size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            onLine(text);
            return;
        }
        onLine(text.substr(0, newline));
        text.remove_prefix(newline + 1);
    }
}

#endif
