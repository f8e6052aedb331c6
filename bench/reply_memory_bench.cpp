// Memory of the replies the daemon reads from its proxies.
//
//   reply_memory_bench [--build DIR] [ROW...]
//     The whole path: quorind of the build DIR (default: this build) with a
//     counter, Ceph or generic sensor fed large or endless replies, its
//     resident set before, at its peak and after, against the limits (see
//     DaemonMemory.h). Exits non-zero when a row is over them.
//   reply_memory_bench --reader [SHAPE...]
//     The reader alone, in process: what the parsed form of each reply shape
//     holds at its peak and what stays resident after the reply is gone,
//     beside the reply's size; exits non-zero when a reply's parsed form
//     costs more than kMaxRatio times its bytes (the shapes of tiny records
//     are shown, not held).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ReplyDaemonRows.h"
#include "ReplyShapes.h"
#include "ResidentMemory.h"
#include "sensors/GenericParser.h"
#include "sensors/ceph/CephReplyParser.h"
#include "sensors/vesk/CounterReplyName.h"
#include "sensors/vesk/CounterReplyRule.h"
#include "util/MemoryRelease.h"

// Live bytes of every C++ allocation, and their highest mark.
namespace {
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void uncounted(void* p) {
    if (p == nullptr) return;
    liveBytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

using namespace bench;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// The parsed form of a reply, raw text included, at its peak: about three
// times the reply.
constexpr double kMaxRatio = 3.5;

// Resident set now, and its highest mark since the last resetPeakResident, in bytes.
std::size_t residentNow() { return static_cast<std::size_t>(std::max(0L, bench::statusKb("VmRSS"))) * 1024; }
std::size_t residentPeak() { return static_cast<std::size_t>(std::max(0L, bench::statusKb("VmHWM"))) * 1024; }

// A poll as the generic and Ceph sensors make it: the client's copy of the
// reply (counted, unlike the counter reader's lines), its parsed form, then
// both dropped and the poll ended as the sensor thread ends it.
template <class Parse>
std::size_t pollOn(const std::string& text, Parse parse) {
    std::size_t records = 0;
    {
        const std::string reply(text);
        countPollInput(reply.size());  // as the exchange counts the reply's lines
        records = parse(reply).size();
    }
    releaseFreeMemoryAfterPoll();
    return records;
}

std::size_t pollGeneric(const std::string& text) {
    return pollOn(text, [](const std::string& reply) { return GenericParser::parse("bench", reply, true).records; });
}

std::size_t pollCeph(const std::string& text) {
    return pollOn(text, [](const std::string& reply) { return parseCephReply(reply); });
}

struct Figures {
    std::size_t replyBytes = 0;
    std::size_t heldPeak = 0;      // C++ allocations above the start, at the highest
    std::size_t residentRise = 0;  // resident set's highest mark above the start
    std::size_t residentAfter = 0; // resident set after the reply is gone, above the start
    std::size_t records = 0;
};

// Runs parse (which reads, then frees, one reply) on a text made beforehand.
Figures measure(const std::string& text, const std::function<std::size_t()>& parse) {
    Figures f;
    f.replyBytes = text.size();
    malloc_trim(0);
    const std::size_t liveBefore = liveBytes.load();
    peakBytes.store(liveBefore);
    const std::size_t residentBefore = residentNow();
    bench::resetPeakResident();
    f.records = parse();
    f.heldPeak = peakBytes.load() - liveBefore;
    const std::size_t peak = residentPeak();
    f.residentRise = peak > residentBefore ? peak - residentBefore : 0;
    const std::size_t after = residentNow();
    f.residentAfter = after > residentBefore ? after - residentBefore : 0;
    return f;
}

// The counter client's reading: the reply's lines, as the relay's pipe
// delivers them, judged and built one by one.
std::size_t readCounterReply(const std::string& text) {
    CounterReplyRule rule("kavstat " + beginLineName(text.substr(0, text.find('\n'))));
    LineExchange::Verdict verdict = LineExchange::Verdict::More;
    std::string_view rest(text);
    while (verdict == LineExchange::Verdict::More && !rest.empty()) {
        const std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) break;
        verdict = rule.take(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
    }
    std::unique_ptr<KavstatResponse> response = rule.finish();
    return verdict == LineExchange::Verdict::Complete ? response->getNumRecords() : 0;
}

// The counter sensors' poll: the reply read, then gone, then the poll ended
// as the sensor thread ends it.
std::size_t pollCounter(const std::string& text) {
    countPollInput(text.size());  // as the exchange counts the reply's lines
    const std::size_t records = readCounterReply(text);
    releaseFreeMemoryAfterPoll();
    return records;
}

struct Shape {
    const char* name;
    bool bounded;  // held to kMaxRatio
    std::function<std::string()> make;
    std::function<std::size_t(const std::string&)> parse;
};

}  // namespace

namespace {

int runReaderTable(int argc, char** argv) {
    const std::size_t MiB = 1u << 20;
    const auto counter = [](std::size_t bytes, std::string (*record)(std::size_t)) {
        return [bytes, record] { return counterReply(bytes, record); };
    };
    const auto counterLong = [](std::size_t bytes) {
        return [bytes] { return counterReply(bytes, [bytes](std::size_t i) { return longRecord(bytes, i); }); };
    };
    const std::vector<Shape> shapes = {
        {"counter-short-1MiB", true, counter(1 * MiB, shortRecord), pollCounter},
        {"counter-short-8MiB", true, counter(8 * MiB, shortRecord), pollCounter},
        {"counter-short-31MiB", true, counter(31 * MiB, shortRecord), pollCounter},
        {"counter-long-1MiB", true, counterLong(1 * MiB), pollCounter},
        {"counter-long-8MiB", true, counterLong(8 * MiB), pollCounter},
        {"counter-long-31MiB", true, counterLong(31 * MiB), pollCounter},
        {"counter-tiny-8MiB", false, counter(8 * MiB, tinyRecord), pollCounter},
        {"counter-disk-8MiB", true, counter(8 * MiB, diskRecord), pollCounter},
        {"generic-1MiB", true, [&] { return genericReply(1 * MiB); }, pollGeneric},
        {"generic-8MiB", true, [&] { return genericReply(8 * MiB); }, pollGeneric},
        {"generic-31MiB", true, [&] { return genericReply(31 * MiB); }, pollGeneric},
        {"generic-tiny-8MiB", false, [&] { return genericTinyReply(8 * MiB); }, pollGeneric},
        {"ceph-pool-1MiB", true, [&] { return cephPoolReply(1 * MiB); }, pollCeph},
        {"ceph-pool-8MiB", true, [&] { return cephPoolReply(8 * MiB); }, pollCeph},
        {"ceph-pool-31MiB", true, [&] { return cephPoolReply(31 * MiB); }, pollCeph},
        {"ceph-short-8MiB", false, [&] { return cephShortReply(8 * MiB); }, pollCeph},
    };

    std::printf("%-22s %9s %9s %11s %7s %12s %7s %11s\n", "reply", "MiB", "records", "heldPeakMiB", "ratio",
                "rssRiseMiB", "ratio", "rssAfterMiB");
    bool withinBound = true;
    for (const Shape& shape : shapes) {
        if (argc > 1 && std::find_if(argv + 1, argv + argc, [&](const char* a) { return shape.name == std::string(a); }) ==
                            argv + argc)
            continue;
        const std::string text = shape.make();
        const Figures f = measure(text, [&] { return shape.parse(text); });
        const double held = static_cast<double>(f.heldPeak) / static_cast<double>(f.replyBytes);
        const double rise = static_cast<double>(f.residentRise) / static_cast<double>(f.replyBytes);
        std::printf("%-22s %9.2f %9zu %11.1f %7.2f %12.1f %7.2f %11.1f\n", shape.name, f.replyBytes / kMiB, f.records,
                    f.heldPeak / kMiB, held, f.residentRise / kMiB, rise, f.residentAfter / kMiB);
        // The raw text counts once: the counter reader holds a line of it at
        // most, the other clients the whole reply.
        if (shape.bounded && held > kMaxRatio) withinBound = false;
    }
    return withinBound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--reader") return runReaderTable(argc - 1, argv + 1);
    std::string buildDir = KELVO_BINARY_DIR;
    std::vector<std::string> rows;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--build" && i + 1 < argc) {
            buildDir = argv[++i];
        } else {
            rows.push_back(argv[i]);
        }
    }
    return bench::runReplyDaemonRows(buildDir, rows) ? 0 : 1;
}
