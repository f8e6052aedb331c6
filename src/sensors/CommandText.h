#ifndef KELVO_SENSORS_COMMANDTEXT_H
#define KELVO_SENSORS_COMMANDTEXT_H

#include <algorithm>
#include <string>
#include <string_view>

// Small text tests shared by the readers of command outputs.
namespace CommandText {

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Command lines arrive with their newline; messages and keys are wanted without.
inline std::string withoutNewlines(std::string line) {
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    return line;
}

// isprint of the POSIX locale, whatever locale the process runs in.
inline bool printableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f;
    });
}

}  // namespace CommandText

#endif
