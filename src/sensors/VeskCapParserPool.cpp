// The pool listing: a table for people, read by token positions.
#include "sensors/VeskCapParser.h"

#include "sensors/CommandText.h"

using CommandText::startsWith;
using CommandText::withoutNewlines;

namespace {

// Token position → key; the other positions are counted but not kept.
const std::pair<std::size_t, const char*> kPoolColumns[] = {
    {0, "poolName"}, {4, "data"}, {5, "metaData"}, {6, "tot_dataKB"},
    {7, "free_dataKB"}, {9, "tot_metaKB"}, {10, "free_metaKB"},
};

// Lines of the proxy itself when the listing command could not run; without
// this they would be cut into a pool named "Could".
const char* const kProxyFailures[] = {
    "Could not execute ",
    "Could not create pipes: ",
    "Could not duplicate file descriptors!",
    "Could not wrap read pipe in file stream: ",
};

}  // namespace

std::vector<std::string> VeskCapParser::cutPoolLine(const std::string& line) {
    std::vector<std::string> tokens;
    const char* delimiters = " \t";
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t start = line.find_first_not_of(delimiters, pos);
        if (start == std::string::npos) break;
        std::size_t end = line.find_first_of(delimiters, start);
        if (end == std::string::npos) end = line.size();
        tokens.push_back(line.substr(start, end - start));
        pos = end + 1;  // the delimiter that ended the token is used up
        delimiters = " ,.-()";
    }
    return tokens;
}

void VeskCapParser::parsePoolResponse(const Lines* input, std::vector<Record>& outv, std::string& errorString) const {
    if (input == nullptr || input->empty()) return;
    const std::string& first = input->front();
    if (startsWith(first, "Failed to access")) {
        errorString = withoutNewlines(first) + " (Error: no filesystem does exist)";
        return;
    }
    for (const char* failure : kProxyFailures) {
        if (startsWith(first, failure)) {
            errorString = withoutNewlines(first) + " (Error: pool listing command did not run)";
            return;
        }
    }
    for (const std::string& line : *input) {
        if (startsWith(line, "Storage pools in file system") || startsWith(line, "Name")) continue;
        std::vector<std::string> tokens = cutPoolLine(line);
        Record row;
        for (const auto& [position, key] : kPoolColumns) {
            if (position < tokens.size()) row[key] = tokens[position];
        }
        outv.push_back(std::move(row));
    }
}
