// Keeping up, in model time: mixes of sample sizes, periods, lateness and
// collector paces, drawn from seeds, drive the average pace and one
// collector's queue as the export does, over a model connection that holds
// some bytes in the kernel and is read at the collector's pace. What the
// collector gets is checked against the queue's promises: at or above the
// average rate it loses nothing and gets every sample whole; below it, it
// loses samples, each counted once, and gets fresh ones within seconds once
// it keeps up; the queue never holds more than its bound; every message
// arrives whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sensors/CollectorQueue.h"

namespace {

// One model byte stands for a KiB: a message of 64 is a full IPFIX message,
// and the queue's 16 MiB are 16 Ki of them.
constexpr size_t kMessage = 64;
constexpr size_t kHeader = 16;
constexpr size_t kBase = CollectorQueue::MAX_BYTES / 1024;
constexpr size_t kCeiling = kBase * CollectorQueue::CEILING_FACTOR;
constexpr int64_t kSecond = 1000000;
constexpr uint32_t kTemplate = UINT32_MAX;
constexpr int64_t kForever = INT64_MAX / 4;

struct SensorPlan {
    int64_t period;
    size_t bytes;
    int64_t phase;
    double sizeJitter;  // each sample's size varies by up to this share
    int64_t lateness;   // each answer comes up to this late
    int everyNth;       // only every so many samples has that size, the others a small one
    int largeAt;        // which of those, counted from the first sample
    int64_t burstEnd;   // from then on its samples are small
};

struct Mix {
    std::vector<SensorPlan> sensors;
    size_t kernelBytes;  // what the connection holds unread
    double pace;         // the collector's pace, as a share of the average rate
    double paceAfter;    // its pace from switchAt on
    double paceBytes;    // when not 0: the collector's pace in bytes a second, throughout
    int64_t switchAt;
    int64_t duration;    // samples come until then
};

struct Sample {
    int64_t arrivedAt;
    int64_t limit;
    uint32_t messages;
    uint32_t received = 0;
    int64_t completedAt = -1;
};

struct Outcome {
    std::vector<Sample> samples;
    double averageRate = 0;  // bytes a second: the most sent within a minute, over a minute
    uint64_t counted = 0;    // samples the queue said were lost
    uint64_t countedIncomplete = 0;
    size_t mostQueued = 0;
    bool cutShort = false;  // the run ended with samples queued (lost with the connection, not cut)
    std::string fault;  // a broken promise of the model itself (a cut message, a bound passed)

    size_t whole() const {
        return static_cast<size_t>(
            std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.received == s.messages; }));
    }
    size_t partial() const {
        return static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](const Sample& s) {
            return s.received != 0 && s.received != s.messages;
        }));
    }
};

void putU32(char* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t getU32(const char* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// The export of one mix against a collector reading at its pace.
class ModelRun {
public:
    explicit ModelRun(const Mix& m) : mix(m) {}

    Outcome run(uint32_t seed) {
        std::mt19937 random(seed);
        struct Arrival {
            int64_t at;
            size_t sensor;
            size_t bytes;
        };
        std::vector<Arrival> arrivals;
        for (size_t i = 0; i < mix.sensors.size(); ++i) {
            const SensorPlan& s = mix.sensors[i];
            std::uniform_real_distribution<double> size(1 - s.sizeJitter, 1 + s.sizeJitter);
            std::uniform_int_distribution<int64_t> late(0, s.lateness);
            int64_t n = 0;
            for (int64_t at = s.phase; at < mix.duration; at += s.period, ++n) {
                const size_t bytes = n % s.everyNth == s.largeAt && at < s.burstEnd ? s.bytes : kHeader;
                arrivals.push_back({at + late(random), i,
                                    std::max<size_t>(kHeader, static_cast<size_t>(static_cast<double>(bytes) * size(random)))});
            }
        }
        std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
        // The rate to take what is sent within every minute (or longest period).
        int64_t window = 60 * kSecond;
        for (const SensorPlan& s : mix.sensors) window = std::max(window, s.period);
        size_t inWindow = 0;
        for (size_t first = 0, last = 0; first < arrivals.size(); inWindow -= arrivals[first++].bytes) {
            for (; last < arrivals.size() && arrivals[last].at < arrivals[first].at + window; ++last)
                inWindow += arrivals[last].bytes;
            out.averageRate = std::max(out.averageRate, static_cast<double>(inWindow) * kSecond / window);
        }

        std::vector<bool> templateSent(mix.sensors.size(), false);
        size_t next = 0;
        int64_t now = 0;
        // Samples stop at the duration; the run goes on until the queue is empty.
        const int64_t end = mix.duration + 600 * kSecond;
        for (int spins = 0; now < end && out.fault.empty();) {
            int64_t wake = next < arrivals.size() ? arrivals[next].at : end;
            if (next >= arrivals.size() && queue.empty() && inFlight.empty()) break;
            const int64_t stale = queue.nextStaleAt();
            if (stale >= 0) wake = std::min(wake, stale);
            if (queue.waitingForRoom()) wake = std::min(wake, roomAt(now));
            if (queue.behind()) wake = std::min(wake, now + kSecond);
            if (now < mix.switchAt) wake = std::min(wake, mix.switchAt);
            if (!inFlight.empty()) wake = std::min(wake, now + kSecond);
            spins = wake <= now ? spins + 1 : 0;
            if (spins > 3) wake = now + 1000;  // nothing left to do at this moment
            read(std::max(wake, now) - now);
            now = std::max(wake, now);
            // The connection has room again (POLLOUT).
            if (inFlight.size() <= roomMark()) queue.roomAgain();
            while (next < arrivals.size() && arrivals[next].at <= now) {
                const Arrival& a = arrivals[next++];
                exportSample(now, a.sensor, a.bytes, templateSent);
            }
            flush(now);
        }
        // What a collector too slow to take it by then still has queued is
        // lost with the connection.
        const bool cutShort = !queue.empty();
        out.cutShort = cutShort;
        out.counted += queue.dropAll();
        endRun(queue.takeDroppedRun());
        read(kForever);
        if (!parsed.empty() && !cutShort && out.fault.empty()) out.fault = "the stream ends inside a message";
        return out;
    }

private:
    double paceAt(int64_t now) const {
        if (mix.paceBytes > 0) return mix.paceBytes;
        return (now < mix.switchAt ? mix.pace : mix.paceAfter) * out.averageRate;
    }

    // The connection has room again once the collector read a piece of
    // what the kernel holds (it reads 16 KiB at a time).
    size_t roomMark() const { return mix.kernelBytes - std::min<size_t>(16, mix.kernelBytes / 2); }
    int64_t roomAt(int64_t now) const {
        const double pace = paceAt(now);
        const double excess = static_cast<double>(inFlight.size()) - static_cast<double>(roomMark());
        if (excess <= 0) return now;
        if (pace <= 0) return std::max(now + 1, mix.switchAt > now ? mix.switchAt : INT64_MAX / 4);
        return now + static_cast<int64_t>(std::ceil(excess / pace * kSecond));
    }

    void exportSample(int64_t now, size_t sensor, size_t bytes, std::vector<bool>& templateSent) {
        const SensorPlan& plan = mix.sensors[sensor];
        flush(now);  // the pass begins with what the connection takes
        const AveragePaceClock::Times times = pace.add(now, sensor, bytes, plan.period);
        queue.beginSample(times);
        const uint32_t id = static_cast<uint32_t>(out.samples.size());
        // Full messages, the last one taking the remainder as well.
        const uint32_t messages = static_cast<uint32_t>(std::max<size_t>(1, bytes / kMessage));
        out.samples.push_back({now, std::max(plan.period, CollectorQueue::STALE_MICROS), messages});
        for (uint32_t i = 0; i < messages && !queue.sampleLost(); ++i) {
            const size_t length = i + 1 < messages ? kMessage : bytes - i * kMessage;
            // The first message goes with its sensor's template message, as the export sends them.
            const bool withTemplate = !templateSent[sensor];
            const std::pair<uint32_t, bool> room = queue.makeRoom(length + (withTemplate ? kHeader : 0));
            count(now, room.first);
            if (!room.second) {
                queue.abandonSample();
                count(now, 1);
                break;
            }
            if (withTemplate && !pushMessage(now, kTemplate, 0, kHeader, true)) return;
            templateSent[sensor] = true;
            if (!pushMessage(now, id, i, length, false)) return;
        }
        flush(now);
    }

    bool pushMessage(int64_t now, uint32_t sample, uint32_t index, size_t length, bool isTemplate) {
        std::string m(length, 'x');
        putU32(&m[0], static_cast<uint32_t>(length));
        putU32(&m[4], sample);
        putU32(&m[8], index);
        queue.push(m.data(), m.size(), now, isTemplate);
        out.mostQueued = std::max(out.mostQueued, queue.bytes());
        if (queue.bytes() > kCeiling) out.fault = "the queue holds more than its ceiling";
        if (queue.bytes() > queue.limitBytes() && queue.messages() > 1) out.fault = "the queue holds more than its bound";
        return out.fault.empty();
    }

    void flush(int64_t now) {
        count(now, queue.dropStale(now));
        if (!queue.waitingForRoom())
            queue.writeTo(
                [this](const iovec* parts, int n) -> ssize_t {
                    size_t taken = 0;
                    for (int i = 0; i < n && inFlight.size() < mix.kernelBytes; ++i) {
                        const size_t room = mix.kernelBytes - inFlight.size();
                        const size_t part = std::min(room, parts[i].iov_len);
                        inFlight.append(static_cast<const char*>(parts[i].iov_base), part);
                        taken += part;
                    }
                    return static_cast<ssize_t>(taken);
                },
                now);
        if (const uint32_t ended = queue.endDroppedRun(now)) endRun(ended);
    }

    void count(int64_t now, uint32_t samples) { queue.countDropped(now, samples); }
    void endRun(uint32_t samples) {
        out.counted += samples;
        out.countedIncomplete += queue.incompleteInLastRun();
    }

    // The collector reads for `micros` at its pace (kForever: all the kernel holds).
    void read(int64_t micros) {
        if (micros >= kForever) {
            credit = static_cast<double>(inFlight.size());
        } else {
            credit += paceAt(readUpTo) * static_cast<double>(micros) / kSecond;
            readUpTo += micros;
        }
        const size_t n = std::min(inFlight.size(), static_cast<size_t>(std::min(credit, 1e15)));
        if (n == 0) {
            if (inFlight.empty()) credit = 0;  // an idle collector saves nothing up
            return;
        }
        credit -= static_cast<double>(n);
        parsed.append(inFlight, 0, n);
        inFlight.erase(0, n);
        size_t at = 0;
        while (parsed.size() - at >= kHeader) {
            const uint32_t length = getU32(&parsed[at]);
            if (length < kHeader || length >= 2 * kMessage) {
                out.fault = "a message arrived cut";
                return;
            }
            if (parsed.size() - at < length) break;
            const uint32_t sample = getU32(&parsed[at + 4]);
            if (sample != kTemplate) {
                Sample& s = out.samples.at(sample);
                if (getU32(&parsed[at + 8]) != s.received) out.fault = "a sample's messages arrived out of order";
                if (++s.received == s.messages) s.completedAt = readUpTo;
            }
            at += length;
        }
        parsed.erase(0, at);
    }

    Mix mix;
    Outcome out;
    AveragePaceClock pace;
    CollectorQueue queue{kBase};
    std::string inFlight;  // taken by the connection, not read yet
    std::string parsed;    // read, not a whole message yet
    int64_t readUpTo = 0;
    double credit = 0;
};

// ------------------------------------------------------------ the mixes

struct MixKind {
    const char* name;
    double paceLow, paceHigh;  // the collector's pace, as a share of the average rate
    bool switchToKeepUp;       // then it keeps up (at once at twice the rate)
};

void PrintTo(const MixKind& kind, std::ostream* os) { *os << kind.name; }

// Draws from a seed.
struct Draw {
    explicit Draw(uint32_t seed) : random(seed) {}
    int64_t pick(std::initializer_list<int64_t> values) {
        return values.begin()[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
    }
    double real(double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); }
    std::mt19937 random;
};

Mix drawMix(uint32_t seed, const MixKind& kind) {
    Draw draw(seed);
    auto pick = [&](std::initializer_list<int64_t> values) { return draw.pick(values); };
    auto real = [&](double a, double b) { return draw.real(a, b); };
    std::mt19937& random = draw.random;
    Mix mix;
    const int sensors = static_cast<int>(pick({1, 2, 3, 4, 6, 8}));
    int large = 0;
    int64_t longest = 0;
    for (int i = 0; i < sensors; ++i) {
        SensorPlan s;
        s.period = pick({1, 1, 1, 2, 5, 10, 15, 30, 60}) * kSecond;
        // Up to three large sensors of up to the 16 MiB bound each.
        const bool isLarge = large < 3 && real(0, 1) < 0.4;
        large += isLarge ? 1 : 0;
        s.bytes = isLarge ? static_cast<size_t>(real(500, static_cast<double>(kBase) * 0.9))
                          : static_cast<size_t>(real(kHeader, 300));
        s.phase = static_cast<int64_t>(real(0, static_cast<double>(s.period)));
        s.sizeJitter = pick({0, 0, 1, 2}) / 10.0;
        s.lateness = pick({0, 0, 1}) * static_cast<int64_t>(real(0, 0.3 * static_cast<double>(s.period)));
        // Some large ones only now and then, beside small samples of their own.
        s.everyNth = isLarge && s.period < 10 * kSecond ? static_cast<int>(pick({1, 1, 5, 15, 60})) : 1;
        s.largeAt = std::uniform_int_distribution<int>(0, s.everyNth - 1)(random);
        s.burstEnd = INT64_MAX / 4;
        longest = std::max(longest, s.period);
        mix.sensors.push_back(s);
    }
    // The kernel holds 256 KiB unsent, and the collector's receive buffer.
    mix.kernelBytes = static_cast<size_t>(pick({80, 320, 1024}));
    mix.pace = real(kind.paceLow, kind.paceHigh);
    mix.paceAfter = kind.switchToKeepUp ? pick({1, 2}) : mix.pace;
    mix.paceBytes = 0;
    mix.duration = std::max<int64_t>(5 * longest, 120 * kSecond);
    mix.switchAt = INT64_MAX / 4;
    if (kind.switchToKeepUp) {
        // Long enough after the switch to see it keep up.
        mix.switchAt = mix.duration / 2;
        mix.duration = mix.switchAt + 2 * std::max(longest, CollectorQueue::STALE_MICROS) + 120 * kSecond;
    }
    return mix;
}

// A burst far beyond a slow collector's pace from one sensor, that then
// sends small samples again, beside steady ones that the collector keeps up
// with: the collector is below the rate of any minute with the burst.
Mix drawBurstMix(uint32_t seed) {
    Draw draw(seed);
    auto pick = [&](std::initializer_list<int64_t> values) { return draw.pick(values); };
    auto real = [&](double a, double b) { return draw.real(a, b); };
    Mix mix;
    double steadyRate = 0;
    for (int64_t i = pick({1, 2, 3}); i > 0; --i) {
        SensorPlan s{pick({1, 2}) * kSecond, static_cast<size_t>(real(kHeader, 100)), 0, 0, 0, 1, 0, INT64_MAX / 4};
        s.phase = static_cast<int64_t>(real(0, static_cast<double>(s.period)));
        steadyRate += static_cast<double>(s.bytes) * kSecond / static_cast<double>(s.period);
        mix.sensors.push_back(s);
    }
    mix.paceBytes = std::max(64.0, 2 * steadyRate);
    SensorPlan burst{pick({1, 2}) * kSecond, 0, 0, 0, 0, 1, 0, 0};
    burst.bytes = static_cast<size_t>(std::min(static_cast<double>(kBase) * 0.9,
                                               mix.paceBytes * static_cast<double>(burst.period) / kSecond * real(5, 50)));
    burst.phase = static_cast<int64_t>(real(0, 30)) * kSecond;
    burst.burstEnd = burst.phase + static_cast<int64_t>(real(5, 30)) * kSecond;
    mix.sensors.push_back(burst);
    mix.kernelBytes = static_cast<size_t>(pick({80, 320}));
    mix.pace = mix.paceAfter = 0;
    mix.switchAt = INT64_MAX / 4;
    mix.duration = burst.burstEnd + 90 * kSecond;
    return mix;
}

std::string describe(const Mix& mix, uint32_t seed) {
    std::ostringstream text;
    text << "seed " << seed << ": kernel " << mix.kernelBytes << ", pace " << mix.pace << " then " << mix.paceAfter
         << " of the average rate (" << mix.paceBytes << " KiB/s); sensors (period s, KiB):";
    for (const SensorPlan& s : mix.sensors)
        text << " (" << s.period / kSecond << ", " << s.bytes << " ±" << s.sizeJitter << " late<" << s.lateness / 1000
             << "ms " << s.largeAt << " of " << s.everyNth << ", until " << s.burstEnd / kSecond << " s)";
    return text.str();
}

// The promises every mix keeps.
void checkCommon(const Mix& mix, const Outcome& out, const std::string& what) {
    EXPECT_EQ(out.fault, "") << what;
    EXPECT_LE(out.mostQueued, kCeiling) << what;
    const size_t lost = out.samples.size() - out.whole();
    EXPECT_EQ(out.counted, lost) << what << ": every sample lost is counted once";
    EXPECT_LE(out.partial(), out.countedIncomplete + (out.cutShort ? 1 : 0)) << what << ": a sample that arrived in part is counted so";
    (void)mix;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer build runs ten times slower: fewer mixes, the same kinds.
constexpr uint32_t kMixes = 40;
#else
constexpr uint32_t kMixes = 400;
#endif

class QueueModel : public ::testing::TestWithParam<MixKind> {};

TEST_P(QueueModel, KeepsItsPromises) {
    const MixKind kind = GetParam();
    for (uint32_t seed = 1; seed <= kMixes; ++seed) {
        const Mix mix = drawMix(seed, kind);
        const Outcome out = ModelRun(mix).run(seed);
        const std::string what = describe(mix, seed);
        checkCommon(mix, out, what);
        if (kind.paceLow >= 1) {
            EXPECT_EQ(out.whole(), out.samples.size()) << what << ": a collector that keeps up loses nothing";
        }
        if (kind.switchToKeepUp) {
            // Once it keeps up, the samples from a limit after that on arrive whole.
            int64_t longestLimit = 0;
            for (const Sample& s : out.samples) longestLimit = std::max(longestLimit, s.limit);
            // Once it keeps up on average (a minute at the rate, or at once
            // at twice the rate), whatever it is sent arrives whole; but a
            // collector at just the rate never reads away what the kernel
            // holds for it, and that alone may make its samples late.
            const double paceAfter = mix.paceAfter * out.averageRate / kSecond;  // bytes a microsecond
            const int64_t kernelTime = static_cast<int64_t>(static_cast<double>(mix.kernelBytes) / paceAfter);
            const int64_t keepsUpAt = mix.switchAt + 2 * longestLimit + (mix.paceAfter < 2 ? 60 * kSecond : 0);
            size_t lateLost = 0;
            for (const Sample& s : out.samples)
                if (s.arrivedAt >= keepsUpAt && s.received != s.messages) ++lateLost;
            if (mix.paceAfter >= 2 || kernelTime < CollectorQueue::STALE_MICROS) {
                EXPECT_EQ(lateLost, 0u) << what;
            }
            // A sample made after it keeps up comes within seconds: its own
            // bytes at that pace and those of a sample going out before it,
            // what the kernel holds, and the limits of what waits before it.
            const auto fresh = std::find_if(out.samples.begin(), out.samples.end(), [&](const Sample& s) {
                return s.arrivedAt >= mix.switchAt && s.completedAt >= 0;
            });
            ASSERT_NE(fresh, out.samples.end()) << what;
            // Its own bytes, and those of a large sample going out before it.
            uint32_t largest = 0;
            for (const Sample& s : out.samples) largest = std::max(largest, s.messages);
            const int64_t ownTime = static_cast<int64_t>((fresh->messages + largest + 2) * kMessage / paceAfter);
            EXPECT_LE(fresh->completedAt - mix.switchAt, ownTime + kernelTime + 2 * longestLimit + 5 * kSecond)
                << what;
        }
        if (HasFailure()) break;
    }
}

// Once the burst is over, the collector keeps up with what it is sent: a
// collector far below the average rate (a third of it) gets fresh samples
// within seconds, and from then on every one whole; one nearer to it does
// once it keeps up on average, when the burst has left the minute.
TEST(QueueModelBurst, ASlowCollectorGetsFreshSamplesSoonAfterABurst) {
    for (uint32_t seed = 1; seed <= kMixes; ++seed) {
        const Mix mix = drawBurstMix(seed);
        const Outcome out = ModelRun(mix).run(seed);
        const std::string what = describe(mix, seed);
        checkCommon(mix, out, what);
        const int64_t burstEnd = mix.sensors.back().burstEnd;
        int64_t longestLimit = 0;
        for (const Sample& s : out.samples) longestLimit = std::max(longestLimit, s.limit);
        const int64_t kernelTime = static_cast<int64_t>(static_cast<double>(mix.kernelBytes) / mix.paceBytes * kSecond);
        const bool farBelow = mix.paceBytes * 3 <= out.averageRate;
        const int64_t settled = burstEnd + (farBelow ? 0 : AveragePaceClock::WINDOW_MICROS) + kernelTime +
                                2 * longestLimit + 5 * kSecond;
        const auto fresh = std::find_if(out.samples.begin(), out.samples.end(), [&](const Sample& s) {
            return s.arrivedAt >= burstEnd && s.completedAt >= 0;
        });
        ASSERT_NE(fresh, out.samples.end()) << what;
        EXPECT_LE(fresh->completedAt, settled) << what;
        size_t lateLost = 0;
        for (const Sample& s : out.samples)
            if (s.arrivedAt >= settled && s.received != s.messages) ++lateLost;
        EXPECT_EQ(lateLost, 0u) << what;
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, QueueModel,
                         ::testing::Values(MixKind{"KeepingUp", 1.0, 3.0, false},
                                           MixKind{"AtTheAverageRate", 1.0, 1.0, false},
                                           MixKind{"BelowTheRate", 0.0, 0.95, false},
                                           MixKind{"BelowThenKeepingUp", 0.0, 0.95, true}),
                         [](const ::testing::TestParamInfo<MixKind>& p) { return std::string(p.param.name); });

}  // namespace
