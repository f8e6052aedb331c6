// Memory of the replies the daemon reads from its proxies, measured in
// process: what the reader holds at its peak and what stays resident after
// the reply is gone, beside the reply's size. Not a timed benchmark: it prints
// one table and exits non-zero when a reply's parsed form costs more than
// kMaxRatio times its bytes (the shapes of tiny records are shown, not held).
//
//   reply_memory_bench            every shape
//   reply_memory_bench SHAPE...   only those (names as printed)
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

#include "ResidentMemory.h"
#include "sensors/GenericParser.h"
#include "sensors/ceph/CephReplyParser.h"
#include "sensors/vesk/KavstatReplyReader.h"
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

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// The parsed form of a reply, raw text included, at its peak: about three
// times the reply.
constexpr double kMaxRatio = 3.5;

// Resident set now, and its highest mark since the last resetPeakResident, in bytes.
std::size_t residentNow() { return static_cast<std::size_t>(std::max(0L, bench::statusKb("VmRSS"))) * 1024; }
std::size_t residentPeak() { return static_cast<std::size_t>(std::max(0L, bench::statusKb("VmHWM"))) * 1024; }

// The lines of a text, one per call, as the relay's pipe delivers them.
class TextLines : public ReplyLineSource {
public:
    explicit TextLines(std::string_view text) : rest(text) {}
    Read readLine(std::string& line, std::chrono::steady_clock::time_point, std::size_t maxLine) override {
        if (rest.empty()) return Read::End;
        const std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) return Read::End;
        if (newline > maxLine) return Read::TooLong;
        line.assign(rest.substr(0, newline));
        rest.remove_prefix(newline + 1);
        return Read::Line;
    }

private:
    std::string_view rest;
};

// Lines until the text reaches `bytes`, between a head and a tail line.
std::string fill(std::size_t bytes, const std::string& head, const std::string& tail,
                 const std::function<std::string(std::size_t)>& line) {
    std::string text = head;
    text.reserve(bytes);
    for (std::size_t i = 0;; ++i) {
        const std::string next = line(i);
        if (text.size() + next.size() + tail.size() > bytes) break;
        text += next;
    }
    return text + tail;
}

std::string counterReply(std::size_t bytes, const std::function<std::string(std::size_t)>& record) {
    return fill(bytes, "_response_ begin kavstat x\n", "_response_ end\n", record);
}

// A lock record as the tool lists them: a few keys of short values.
std::string shortRecord(std::size_t i) {
    return "_mutex_ _op_ acquire _nm_ lk" + std::to_string(i) + " _cnt_ 12 _sec_ 0.000125\n";
}

// One disk with all its keys and its read and write parts.
std::string diskRecord(std::size_t i) {
    const std::string part = " _ops_ 1842 _b_ 7352320 _ioq_ 0 _tq_ 0.000184 _sq_ 0.000031 _stwpb_ 0.000012 "
                             "_stw_ 0.000012 _ltwpb_ 0.004216 _ltw_ 0.004216 _sqtpb_ 0.000002 _lqtpb_ 0.000311 "
                             "_qt_ 0.000193\n";
    return std::string(i == 0 ? "_kavstat::ds _rc_ 0" : "_kavstat::ds") + " _cl_ cluster1.example _fs_ kvfs1 _d_ d" +
           std::to_string(i) + " _sn_ srv" + std::to_string(i % 64) + " _dt_ nsd\n_r_" + part + "_w_" + part;
}

// Four records that fill the reply: many keys and one long value each.
std::string longRecord(std::size_t replyBytes, std::size_t i) {
    const std::size_t size = replyBytes / 4 - 64;
    std::string line = "_kavstat::x _rc_ 0 _pad_ " + std::string(size / 2, 'p');
    for (std::size_t key = 0; line.size() + 32 < size; ++key)
        line += " _k" + std::to_string(key) + "_ " + std::to_string(i + key);
    return line + "\n";
}

// The smallest records that carry a value.
std::string tinyRecord(std::size_t i) { return "_wti_ _n_ " + std::to_string(i % 10) + "\n"; }

std::string genericReply(std::size_t bytes) {
    return fill(bytes, "_response_ begin\n", "_response_ end\n", [](std::size_t i) {
        return "_key_ host:node" + std::to_string(i) + " dev:sd" + std::to_string(i % 26) +
               "\n_val_ reads:1842 writes:77 queue:3 busy:0.25\n";
    });
}

// The smallest records: one short key and one short value.
std::string genericTinyReply(std::size_t bytes) {
    return fill(bytes, "_response_ begin\n", "_response_ end\n",
                [](std::size_t i) { return "_key_ k:" + std::to_string(i % 10) + "\n_val_ v:1\n"; });
}

// Pool lines with every key the pool sensor reads.
std::string cephPoolReply(std::size_t bytes) {
    return fill(bytes, "", "", [](std::size_t i) {
        return "cluster_name:ceph-prod,pool_name:pool" + std::to_string(i) +
               ",num_bytes:73521152,num_kb:71798,num_objects:1842,num_object_clones:0,num_object_copies:5526,"
               "num_objects_missing_on_primary:0,num_objects_unfound:0,num_objects_degraded:0,num_rd:90000,"
               "num_rd_kb:360000,num_wr:40000,num_wr_kb:160000\n";
    });
}

// Short lines of a few short fields.
std::string cephShortReply(std::size_t bytes) {
    return fill(bytes, "", "", [](std::size_t i) {
        return "pool:pool" + std::to_string(i) + ",id:" + std::to_string(i) +
               ",bytes_used:73521152,objects:1842,rd:77,wr:3\n";
    });
}

// A poll as the generic and Ceph sensors make it: the client's copy of the
// reply (counted, unlike the counter reader's lines), its parsed form, then
// both dropped and the free memory given back.
template <class Parse>
std::size_t pollOn(const std::string& text, Parse parse) {
    std::size_t records = 0, held = 0;
    {
        const std::string reply(text);
        const auto parsed = parse(reply);
        records = parsed.size();
        held = reply.capacity() + parsed.heldBytes();
    }
    releaseFreeMemoryAfter(held);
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

std::size_t readCounterReply(const std::string& text) {
    TextLines lines(text);
    ReplyRead read = readReply(lines, std::chrono::steady_clock::now() + std::chrono::hours(1));
    const std::size_t records = read.end == ReplyEnd::Complete ? read.response->getNumRecords() : 0;
    read.response.reset();
    return records;
}

struct Shape {
    const char* name;
    bool bounded;  // held to kMaxRatio
    std::function<std::string()> make;
    std::function<std::size_t(const std::string&)> parse;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t MiB = 1u << 20;
    const auto counter = [](std::size_t bytes, std::string (*record)(std::size_t)) {
        return [bytes, record] { return counterReply(bytes, record); };
    };
    const auto counterLong = [](std::size_t bytes) {
        return [bytes] { return counterReply(bytes, [bytes](std::size_t i) { return longRecord(bytes, i); }); };
    };
    const std::vector<Shape> shapes = {
        {"counter-short-1MiB", true, counter(1 * MiB, shortRecord), readCounterReply},
        {"counter-short-8MiB", true, counter(8 * MiB, shortRecord), readCounterReply},
        {"counter-short-31MiB", true, counter(31 * MiB, shortRecord), readCounterReply},
        {"counter-long-1MiB", true, counterLong(1 * MiB), readCounterReply},
        {"counter-long-8MiB", true, counterLong(8 * MiB), readCounterReply},
        {"counter-long-31MiB", true, counterLong(31 * MiB), readCounterReply},
        {"counter-tiny-8MiB", false, counter(8 * MiB, tinyRecord), readCounterReply},
        {"counter-disk-8MiB", true, counter(8 * MiB, diskRecord), readCounterReply},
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
