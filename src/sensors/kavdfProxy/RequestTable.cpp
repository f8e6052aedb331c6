/*
 * Turns a request line into the program path and argument vector to run. matchRequest takes the
 * first row whose word fits and builds each argument through partValue, which copies fixed text or
 * cuts a piece out of the line. The results are owned strings, so they outlive the line's buffer.
 */
#include "sensors/kavdfProxy/RequestTable.h"

namespace {

constexpr char COMMAND_DELIMETER = ':';

bool matches(std::string_view line, const RequestRow& row) {
    const std::string_view word = row.word;
    // substr stops at the end of a short line, which then simply compares unequal.
    return row.match == RequestMatch::WholeLine ? line == word : line.substr(0, word.size()) == word;
}

std::string_view argumentOf(std::string_view line) {
    const size_t colon = line.find(COMMAND_DELIMETER);
    return colon == std::string_view::npos ? line : line.substr(colon + 1);
}

// FS and SECONDS of "word:FS:SECONDS".
std::pair<std::string_view, std::string_view> qosPartsOf(std::string_view line) {
    const size_t first = line.find(COMMAND_DELIMETER);
    const size_t second = first == std::string_view::npos ? first : line.find(COMMAND_DELIMETER, first + 1);
    if (second == std::string_view::npos) return {};
    // For "zexlsqos:fs1:60" the colons are at 8 and 12, so FS is the 3 characters from 9 and
    // SECONDS is "60".
    return {line.substr(first + 1, second - first - 1), line.substr(second + 1)};
}

std::string partValue(const ArgPart& part, std::string_view line, const std::string& programPath) {
    switch (part.kind) {
        case ArgPart::Kind::Text: return part.text;
        case ArgPart::Kind::ProgramPath: return programPath;
        case ArgPart::Kind::Argument: return std::string(argumentOf(line));
        case ArgPart::Kind::QosFs: return std::string(qosPartsOf(line).first);
        case ArgPart::Kind::QosSeconds: return std::string(qosPartsOf(line).second);
        case ArgPart::Kind::End: break;
    }
    return std::string();
}

}  // namespace

std::optional<CommandLine> matchRequest(std::string_view line, const RequestTable& table,
                                        const std::string& commandDir) {
    for (std::size_t i = 0; i < table.count; ++i) {
        const RequestRow& row = table.rows[i];
        if (!matches(line, row)) continue;
        CommandLine command{commandDir + "/" + row.program, {}};
        for (const ArgPart& part : row.argv) {
            // Slots a row leaves unset default to End.
            if (part.kind == ArgPart::Kind::End) break;
            command.argv.push_back(partValue(part, line, command.program));
        }
        return command;
    }
    return std::nullopt;
}
