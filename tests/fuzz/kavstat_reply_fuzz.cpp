// Counter-tool replies as the daemon's client reads them: the input is cut at
// NUL bytes into the reads of a pipe (an empty read stands for a stall of the
// tool), and replies are read one after the other until the pipe ends or the
// size budget is spent. Every getter runs on every record.
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/vesk/CounterReplyName.h"
#include "sensors/vesk/KavstatReplyReader.h"
#include "sensors/vesk/ScriptedLineSource.h"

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
    ScriptedLineSource source;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (;;) {
        const size_t cut = input.find('\0');
        const std::string_view piece = input.substr(0, cut);
        if (piece.empty()) {
            source.stall();
        } else {
            source.chunk(std::string(piece));
        }
        if (cut == std::string_view::npos) break;
        input.remove_prefix(cut + 1);
    }

    fuzz::QuietLogger log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (int reply = 0; reply < 10000; ++reply) {
        ReplyRead read = readReply(source, deadline, 64 * 1024);
        FUZZ_CHECK(read.response != nullptr);
        const KavstatResponse& response = *read.response;
        FUZZ_CHECK(response.getType() <= KavstatResponse::fatal);
        FUZZ_CHECK(response.getNumRecords() == response.getRecordList()->size());
        FUZZ_CHECK(!response.isResponse() || read.end == ReplyEnd::Complete);
        for (const KavstatRecord& record : *response.getRecordList()) {
            const KeyValues main = record.getMainMap();
            readEveryGetter(record, !main.empty() ? std::string(main[0].name) : "_rc_", log);
        }
        if (read.end == ReplyEnd::Closed || read.end == ReplyEnd::Overrun) break;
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
