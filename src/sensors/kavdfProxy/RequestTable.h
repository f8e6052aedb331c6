#ifndef KELVO_SENSORS_KAVDFPROXY_REQUESTTABLE_H
#define KELVO_SENSORS_KAVDFPROXY_REQUESTTABLE_H

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The requests a command proxy serves, as data: which request word starts
// which file-system command with which argument vector. Text of the request
// line reaches a command only as whole arguments, never through a shell.

enum class RequestMatch { WholeLine, Prefix };

// One element of an argument vector: fixed text, or a part of the request.
struct ArgPart {
    enum class Kind { End, Text, ProgramPath, Argument, QosFs, QosSeconds };
    Kind kind = Kind::End;
    const char* text = nullptr;
};

constexpr ArgPart argText(const char* t) { return {ArgPart::Kind::Text, t}; }
constexpr ArgPart PROGRAM_PATH{ArgPart::Kind::ProgramPath, nullptr};
// Everything after the first ":" of the line (the whole line without one).
constexpr ArgPart ARG{ArgPart::Kind::Argument, nullptr};
// "word:FS:SECONDS"; both empty when the line has fewer than two colons.
constexpr ArgPart QOS_FS{ArgPart::Kind::QosFs, nullptr};
constexpr ArgPart QOS_SECONDS{ArgPart::Kind::QosSeconds, nullptr};

struct RequestRow {
    const char* word;
    RequestMatch match;
    const char* program;  // file name in the command directory
    std::array<ArgPart, 8> argv;
};

struct RequestTable {
    const RequestRow* rows;
    std::size_t count;
    const char* endMarker;  // the reply's last line, newline included
    // Ends a reply in place of the marker when the command wrote a line equal
    // to the marker (newline included).
    const char* errorMarker;
};

const RequestTable& kavDFRequests();
const RequestTable& kavCmdRequests();

// The command a request runs: the exact path, and its argument vector.
struct CommandLine {
    std::string program;
    std::vector<std::string> argv;
};

// The first row of the table that the line (without its newline) matches,
// as a command under commandDir; nothing when no row matches.
std::optional<CommandLine> matchRequest(std::string_view line, const RequestTable& table,
                                        const std::string& commandDir);

#endif
