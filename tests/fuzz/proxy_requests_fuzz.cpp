// The command proxies' request matching over fuzzed request lines: a line
// runs one of the table's programs, its text reaching the program only as
// whole arguments, or it runs nothing.
#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/kavdfProxy/RequestTable.h"

namespace {

const std::string kDir = "/cmd/bin";

// Every program path and fixed argument a table can give.
std::set<std::string> fixedWords(const RequestTable& table) {
    std::set<std::string> words;
    for (std::size_t i = 0; i < table.count; ++i) {
        words.insert(kDir + "/" + table.rows[i].program);
        for (const ArgPart& part : table.rows[i].argv)
            if (part.kind == ArgPart::Kind::Text) words.insert(part.text);
    }
    return words;
}

void checkLine(std::string_view line, const RequestTable& table, const std::set<std::string>& fixed) {
    std::optional<CommandLine> command = matchRequest(line, table, kDir);
    if (!command) return;
    FUZZ_CHECK(fixed.count(command->program) == 1);
    FUZZ_CHECK(!command->argv.empty() && !command->argv[0].empty());
    FUZZ_CHECK(command->argv.size() <= 7);
    for (const std::string& arg : command->argv) FUZZ_CHECK(fixed.count(arg) == 1 || line.find(arg) != line.npos);
}

}  // namespace

KELVO_FUZZ_TARGET(proxy_requests) {
    static const std::set<std::string> dfWords = fixedWords(kavDFRequests());
    static const std::set<std::string> cmdWords = fixedWords(kavCmdRequests());
    fuzz::forEachInputLine(std::string_view(reinterpret_cast<const char*>(data), size), [](std::string_view line) {
        checkLine(line, kavDFRequests(), dfWords);
        checkLine(line, kavCmdRequests(), cmdWords);
    });
    return 0;
}
