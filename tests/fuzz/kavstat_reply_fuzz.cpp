// Counter-tool output as the daemon's client judges it: the input's lines go
// to one query's reply rule after another, each until its verdict, within a
// size budget. Every getter runs on every record of every reply.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/vesk/CounterReplyName.h"
#include "sensors/vesk/CounterReplyRule.h"

namespace {

void readEveryGetter(const KavstatRecord& record, const std::string& key, Logger& log) {
    uint16_t u16;
    uint32_t a, b;
    uint64_t u64, f1, f2, f3, array[5];
    double d;
    if (const char* text = record.getStrMain(key, log)) fuzz::touch(text, std::string_view(text).size());
    record.getInt16Main(key, u16, log);
    record.getInt32Main(key, a, log);
    record.getInt64Read(key, u64, log);
    record.getInt64Write(key, u64, log);
    record.getInt64Stat(key, u64, log);
    record.getDoubleMain(key, d, log);
    record.getDoubleRead(key, d, log);
    record.getIntIntPairMain(key, a, b, log);
    record.getIntFP64PairMain(key, a, u64, log);
    record.getIntFPFPFP64QuadMain(key, a, f1, f2, f3, log);
    record.getInt64ArrayMain(key, array, 5, log);
}

}  // namespace

KELVO_FUZZ_TARGET(kavstat_reply) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::QuietLogger log;
    std::vector<std::string_view> lines;
    fuzz::forEachInputLine(input, [&](std::string_view line) { lines.push_back(line); });
    std::size_t next = 0;
    for (int reply = 0; reply < 10000 && next < lines.size(); ++reply) {
        // The query is the begin line's own when there is one, so both the
        // matching and the foreign paths are reached.
        const std::string name = beginLineName(lines[next]);
        CounterReplyRule rule(name.empty() || reply % 2 ? "kavstat ds" : "kavstat " + name, 64 * 1024);
        LineExchange::Verdict verdict = LineExchange::Verdict::More;
        while (next < lines.size() && verdict == LineExchange::Verdict::More) verdict = rule.take(lines[next++]);
        const std::unique_ptr<KavstatResponse> response = rule.finish();
        FUZZ_CHECK(response != nullptr);
        FUZZ_CHECK(response->getType() <= KavstatResponse::fatal);
        FUZZ_CHECK(response->getNumRecords() == response->getRecordList()->size());
        FUZZ_CHECK(!response->isResponse() || verdict == LineExchange::Verdict::Complete);
        FUZZ_CHECK(verdict != LineExchange::Verdict::Foreign || !rule.foreign().empty());
        FUZZ_CHECK(verdict != LineExchange::Verdict::Broken || !rule.malformedLine().empty());
        for (const KavstatRecord& record : *response->getRecordList()) {
            const KeyValues main = record.getMainMap();
            readEveryGetter(record, !main.empty() ? std::string(main[0].name) : "_rc_", log);
        }
        if (verdict == LineExchange::Verdict::TooLarge) break;
    }

    // Which query a begin line answers: its own words, joined either way, and no other.
    fuzz::forEachInputLine(std::string_view(reinterpret_cast<const char*>(data), size), [](std::string_view line) {
        const std::string name = beginLineName(line);
        if (name.empty()) return;
        FUZZ_CHECK(name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos);
        FUZZ_CHECK(isBeginLine(line) && !isEndLine(line) && !isEventLine(line));
        FUZZ_CHECK(answersQuery(name, "kavstat " + name));
        FUZZ_CHECK(!answersQuery(name, "kavstat " + name + " x"));
    });
    return 0;
}
