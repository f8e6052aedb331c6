// Keeping up, in model time: mixes of sample sizes, periods, lateness and
// collector paces drawn from seeds, and fixed cases drawn the same way (a
// pause, rounds above the bound, a kernel that takes megabytes at once, the
// first minute, a burst, a stop), drive the average pace and one collector's
// queue as the export does, over a model connection that holds some bytes in
// the kernel and is read at the collector's pace. What the collector gets is
// checked against the queue's promises: at or above the average rate it loses
// nothing and gets every sample whole; below it, or paused, it loses samples
// older than their limit and gets fresh ones within seconds; the queue never
// holds more than its bound; every message arrives whole; and every sample it
// did not get whole is counted exactly once, the stop included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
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
// The export sends while it builds a pass, every 256 KiB.
constexpr size_t kBatch = 256;
constexpr int64_t kSecond = 1000000;
constexpr uint32_t kTemplate = UINT32_MAX;
constexpr int64_t kForever = INT64_MAX / 4;

struct SensorPlan {
    int64_t period;
    size_t bytes;
    int64_t phase = 0;
    double sizeJitter = 0;        // each sample's size varies by up to this share
    int64_t lateness = 0;         // each answer comes up to this late
    int everyNth = 1;             // only every so many samples has that size, the others a small one
    int largeAt = 0;              // which of those, counted from the first sample
    int64_t burstStart = 0;       // its samples are small before then
    int64_t burstEnd = kForever;  // and from then on
};

struct Mix {
    std::vector<SensorPlan> sensors;
    size_t kernelBytes = 80;  // what the connection holds unread
    double pace = 1;          // the collector's pace, as a share of the average rate
    double paceAfter = 1;     // its pace from switchAt on
    double paceBytes = 0;     // when not 0: the collector's pace in bytes a second, throughout
    int64_t switchAt = kForever;
    int64_t duration = 0;        // samples come until then
    int64_t pauseAt = kForever;  // the collector reads nothing from then
    int64_t pauseFor = 0;        // for so long
    int64_t stopAt = kForever;   // the daemon stops then, rather than once everything went
};

struct Sample {
    int64_t arrivedAt;
    int64_t limit;
    uint32_t messages;
    uint32_t received = 0;
    int64_t completedAt = -1;

    bool whole() const { return received == messages; }
};

struct Outcome {
    std::vector<Sample> samples;
    double averageRate = 0;  // bytes a second: the most sent within a minute, over a minute
    uint64_t counted = 0;    // samples the queue said were lost
    uint64_t countedInPart = 0;
    size_t mostQueued = 0;
    size_t heldAtStop = 0;  // what the kernel held unread when the run ended
    std::string fault;      // a broken promise of the model itself (a cut message, a bound passed)

    size_t whole() const {
        return static_cast<size_t>(
            std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.whole(); }));
    }
    size_t partial() const {
        return static_cast<size_t>(std::count_if(samples.begin(), samples.end(),
                                                 [](const Sample& s) { return s.received != 0 && !s.whole(); }));
    }
};

void putU32(char* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t getU32(const char* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

std::string modelMessage(uint32_t sample, uint32_t index, size_t length) {
    std::string m(length, 'x');
    putU32(&m[0], static_cast<uint32_t>(length));
    putU32(&m[4], sample);
    putU32(&m[8], index);
    return m;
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
                const bool large = n % s.everyNth == s.largeAt && at >= s.burstStart && at < s.burstEnd;
                const size_t bytes = large ? s.bytes : kHeader;
                arrivals.push_back({at + late(random), i,
                                    std::max<size_t>(kHeader, static_cast<size_t>(static_cast<double>(bytes) * size(random)))});
            }
        }
        // Samples that come together keep their sensors' order.
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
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
        // Samples stop at the duration; the run goes on until the queue is empty, or the stop.
        const int64_t end = std::min(mix.duration + 600 * kSecond, mix.stopAt);
        for (int spins = 0; now < end && out.fault.empty();) {
            int64_t wake = next < arrivals.size() ? std::min(arrivals[next].at, end) : end;
            if (next >= arrivals.size() && queue.empty() && inFlight.empty()) break;
            const int64_t late = queue.nextLateAt(pace);
            if (late >= 0) wake = std::min(wake, late);
            if (queue.waitingForRoom()) wake = std::min(wake, roomAt(now));
            if (queue.behind() || !inFlight.empty()) wake = std::min(wake, now + kSecond);
            for (int64_t change : {mix.switchAt, mix.pauseAt, mix.pauseAt + mix.pauseFor})
                if (change > now) wake = std::min(wake, change);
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
        // The end: what is queued, and what the collector has not read, is
        // lost and counted; the connection is reset, so none of it comes later.
        queue.dropAtStop(CollectorQueue::StopKeeps::Nothing);
        out.heldAtStop = inFlight.size();
        queue.dropAll(inFlight.size(), CollectorQueue::Cause::Stop);
        inFlight.clear();
        tally(queue.takeRun());
        tally(queue.takeStopLosses());
        out.counted += queue.takeMissed();
        return out;
    }

private:
    double paceAt(int64_t now) const {
        if (now >= mix.pauseAt && now < mix.pauseAt + mix.pauseFor) return 0;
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
        if (pace <= 0) {
            int64_t resumes = kForever;
            for (int64_t change : {mix.switchAt, mix.pauseAt + mix.pauseFor})
                if (change > now) resumes = std::min(resumes, change);
            return resumes;
        }
        return now + static_cast<int64_t>(std::ceil(excess / pace * kSecond));
    }

    void exportSample(int64_t now, size_t sensor, size_t bytes, std::vector<bool>& templateSent) {
        const SensorPlan& plan = mix.sensors[sensor];
        flush(now);  // the pass begins with what the connection takes
        queue.beginSample(pace.add(now, sensor, bytes, plan.period));
        const uint32_t id = static_cast<uint32_t>(out.samples.size());
        // Full messages, the last one taking the remainder as well.
        const uint32_t messages = static_cast<uint32_t>(std::max<size_t>(1, bytes / kMessage));
        out.samples.push_back({now, std::max(plan.period, CollectorQueue::STALE_MICROS), messages});
        const std::string templateMessage = modelMessage(kTemplate, 0, kHeader);
        for (uint32_t i = 0; i < messages; ++i) {
            const std::string m = modelMessage(id, i, i + 1 < messages ? kMessage : bytes - i * kMessage);
            // The first message goes with its sensor's template message, as the export sends them.
            const bool withTemplate = !templateSent[sensor];
            if (!queue.add(m.data(), m.size(), now, withTemplate ? templateMessage.data() : nullptr, kHeader)) break;
            templateSent[sensor] = true;
            out.mostQueued = std::max(out.mostQueued, queue.bytes());
            if (queue.bytes() > kCeiling) out.fault = "the queue holds more than its ceiling";
            if (queue.bytes() > std::max(queue.limitBytes(), m.size() + kHeader))
                out.fault = "the queue holds more than its bound";
            if (queue.bytes() >= kBatch) flush(now);
        }
        queue.endSample();
        flush(now);
    }

    void flush(int64_t now) {
        queue.dropLate(now, pace);
        if (!queue.waitingForRoom())
            queue.writeTo(
                [this](const iovec* parts, int n) -> ssize_t {
                    size_t taken = 0;
                    for (int i = 0; i < n && inFlight.size() < mix.kernelBytes; ++i) {
                        const size_t part = std::min(mix.kernelBytes - inFlight.size(), parts[i].iov_len);
                        inFlight.append(static_cast<const char*>(parts[i].iov_base), part);
                        taken += part;
                    }
                    return static_cast<ssize_t>(taken);
                },
                now);
        if (queue.keepsManyHandedOver()) queue.acknowledged(inFlight.size());
        tally(queue.endRunOnceCaughtUp(now));
    }

    void tally(const CollectorQueue::Losses& losses) {
        out.counted += losses.samples;
        out.countedInPart += losses.inPart;
    }

    // The collector reads for `micros` at its pace.
    void read(int64_t micros) {
        credit += paceAt(readUpTo) * static_cast<double>(micros) / kSecond;
        readUpTo += micros;
        const size_t n = std::min(inFlight.size(), static_cast<size_t>(std::min(credit, 1e15)));
        if (n == 0) {
            if (inFlight.empty()) credit = 0;  // an idle collector saves nothing up
            return;
        }
        credit -= static_cast<double>(n);
        parsed.append(inFlight, 0, n);
        inFlight.erase(0, n);
        if (inFlight.empty()) credit = 0;  // it read all there was: no credit for later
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

// Draws from a seed.
struct Draw {
    explicit Draw(uint32_t seed) : random(seed) {}
    int64_t pick(std::initializer_list<int64_t> values) {
        return values.begin()[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
    }
    double real(double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); }
    int64_t seconds(double a, double b) { return static_cast<int64_t>(real(a, b) * kSecond); }
    std::mt19937 random;
};

std::string describe(const Mix& mix, uint32_t seed) {
    std::ostringstream text;
    text << "seed " << seed << ": kernel " << mix.kernelBytes << ", pace " << mix.pace << " then " << mix.paceAfter
         << " of the average rate (" << mix.paceBytes << " KiB/s), pause " << mix.pauseFor / 1000 << " ms at "
         << mix.pauseAt / 1000 << " ms; sensors (period s, KiB):";
    for (const SensorPlan& s : mix.sensors)
        text << " (" << s.period / kSecond << ", " << s.bytes << " ±" << s.sizeJitter << " late<" << s.lateness / 1000
             << "ms " << s.largeAt << " of " << s.everyNth << ", until " << s.burstEnd / kSecond << " s)";
    return text.str();
}

// The promises every mix keeps.
void checkCommon(const Outcome& out, const std::string& what) {
    EXPECT_EQ(out.fault, "") << what;
    EXPECT_LE(out.mostQueued, kCeiling) << what;
    EXPECT_EQ(out.whole() + out.counted, out.samples.size())
        << what << ": every sample not received whole is counted once";
    EXPECT_LE(out.partial(), out.countedInPart) << what << ": a sample that arrived in part is counted so";
}

size_t lostWhere(const Outcome& out, const std::function<bool(const Sample&)>& where) {
    return static_cast<size_t>(
        std::count_if(out.samples.begin(), out.samples.end(), [&](const Sample& s) { return !s.whole() && where(s); }));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer build runs ten times slower: fewer mixes, the same kinds.
constexpr uint32_t kMixes = 40;
constexpr uint32_t kFixedMixes = 5;
#else
constexpr uint32_t kMixes = 400;
constexpr uint32_t kFixedMixes = 50;
#endif

struct MixKind {
    const char* name;
    double paceLow, paceHigh;  // the collector's pace, as a share of the average rate
    bool switchToKeepUp;       // then it keeps up (at once at twice the rate)
};

void PrintTo(const MixKind& kind, std::ostream* os) { *os << kind.name; }

Mix drawMix(uint32_t seed, const MixKind& kind) {
    Draw draw(seed);
    auto pick = [&](std::initializer_list<int64_t> values) { return draw.pick(values); };
    auto real = [&](double a, double b) { return draw.real(a, b); };
    Mix mix;
    const int sensors = static_cast<int>(pick({1, 2, 3, 4, 6, 8}));
    int large = 0;
    int64_t longest = 0;
    for (int i = 0; i < sensors; ++i) {
        SensorPlan s{pick({1, 1, 1, 2, 5, 10, 15, 30, 60}) * kSecond, 0};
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
        s.largeAt = std::uniform_int_distribution<int>(0, s.everyNth - 1)(draw.random);
        longest = std::max(longest, s.period);
        mix.sensors.push_back(s);
    }
    // The kernel holds 256 KiB unsent, and the collector's receive buffer.
    mix.kernelBytes = static_cast<size_t>(pick({80, 320, 1024}));
    mix.pace = real(kind.paceLow, kind.paceHigh);
    mix.paceAfter = kind.switchToKeepUp ? static_cast<double>(pick({12, 20})) / 10 : mix.pace;
    mix.duration = std::max<int64_t>(5 * longest, 120 * kSecond);
    if (kind.switchToKeepUp) {
        // Long enough after the switch to see it keep up.
        mix.switchAt = mix.duration / 2;
        mix.duration = mix.switchAt + 2 * std::max(longest, CollectorQueue::STALE_MICROS) + 120 * kSecond;
    }
    return mix;
}

class QueueModel : public ::testing::TestWithParam<MixKind> {};

TEST_P(QueueModel, KeepsItsPromises) {
    const MixKind kind = GetParam();
    for (uint32_t seed = 1; seed <= kMixes; ++seed) {
        const Mix mix = drawMix(seed, kind);
        const Outcome out = ModelRun(mix).run(seed);
        const std::string what = describe(mix, seed);
        checkCommon(out, what);
        if (kind.paceLow >= 1) {
            EXPECT_EQ(out.whole(), out.samples.size()) << what << ": a collector that keeps up loses nothing";
        }
        if (kind.switchToKeepUp) {
            int64_t longestLimit = 0;
            for (const Sample& s : out.samples) longestLimit = std::max(longestLimit, s.limit);
            // Once it keeps up (a minute above the rate, or at once at twice
            // the rate), whatever it is sent arrives whole; a collector that
            // was below the rate must first catch up, as at just the rate it
            // would never read away its backlog.
            const double paceAfter = mix.paceAfter * out.averageRate / kSecond;  // bytes a microsecond
            const int64_t kernelTime = static_cast<int64_t>(static_cast<double>(mix.kernelBytes) / paceAfter);
            uint32_t largest = 0;
            for (const Sample& s : out.samples) largest = std::max(largest, s.messages);
            // The sample going out when it switches still goes whole.
            const int64_t goingOut = static_cast<int64_t>(largest * kMessage / paceAfter);
            const int64_t keepsUpAt =
                mix.switchAt + goingOut + 2 * longestLimit + (mix.paceAfter < 2 ? 60 * kSecond : 0);
            if (mix.paceAfter >= 2 || kernelTime < CollectorQueue::STALE_MICROS) {
                EXPECT_EQ(lostWhere(out, [&](const Sample& s) { return s.arrivedAt >= keepsUpAt; }), 0u) << what;
            }
            // A sample made after it keeps up comes within seconds: its own
            // bytes at that pace and those of the sample going out and one
            // more before it, what the kernel holds, and the limits of what
            // waits before it.
            const auto fresh = std::find_if(out.samples.begin(), out.samples.end(), [&](const Sample& s) {
                return s.arrivedAt >= mix.switchAt && s.completedAt >= 0;
            });
            ASSERT_NE(fresh, out.samples.end()) << what;
            const int64_t ownTime = static_cast<int64_t>((fresh->messages + 2 * largest + 2) * kMessage / paceAfter);
            EXPECT_LE(fresh->completedAt - mix.switchAt, ownTime + kernelTime + 2 * longestLimit + 5 * kSecond)
                << what;
        }
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Mixes, QueueModel,
                         ::testing::Values(MixKind{"KeepingUp", 1.0, 3.0, false},
                                           MixKind{"AtTheAverageRate", 1.0, 1.0, false},
                                           MixKind{"BelowTheRate", 0.0, 0.95, false},
                                           MixKind{"BelowThenKeepingUp", 0.0, 0.95, true}),
                         [](const ::testing::TestParamInfo<MixKind>& p) { return std::string(p.param.name); });

// ------------------------------------------------------------ fixed cases

// A case: how a mix is drawn, and what its outcome must show beyond the
// common promises.
struct FixedCase {
    const char* name;
    std::function<Mix(Draw&)> draw;
    std::function<void(const Mix&, const Outcome&, const std::string&)> check;
};

void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

// `count` steady sensors at period 1 (one in four at period 2) of small samples.
std::vector<SensorPlan> steadySensors(Draw& draw, int count) {
    std::vector<SensorPlan> sensors;
    for (int i = 0; i < count; ++i) {
        SensorPlan s{(i % 4 == 3 ? 2 : 1) * kSecond, static_cast<size_t>(draw.real(kHeader, 100))};
        s.phase = static_cast<int64_t>(draw.real(0, static_cast<double>(s.period)));
        s.sizeJitter = 0.1;
        s.lateness = draw.pick({0, 50000});
        sensors.push_back(s);
    }
    return sensors;
}

double rateOf(const std::vector<SensorPlan>& sensors) {
    double rate = 0;
    for (const SensorPlan& s : sensors) rate += static_cast<double>(s.bytes) * kSecond / static_cast<double>(s.period);
    return rate;
}

// The first sample made at or after `from` that arrived whole.
const Sample* firstWholeFrom(const Outcome& out, int64_t from) {
    const auto it = std::find_if(out.samples.begin(), out.samples.end(),
                                 [&](const Sample& s) { return s.arrivedAt >= from && s.whole(); });
    return it == out.samples.end() ? nullptr : &*it;
}

// A collector at three times the rate pauses for 5-10 s: it loses the
// samples that waited past their limit then, by their age alone, and none
// made before the pause or once its backlog is a limit young; the newest
// samples are not emptied out.
Mix pauseMix(Draw& draw) {
    Mix mix;
    mix.sensors = steadySensors(draw, static_cast<int>(draw.pick({10, 40})));
    mix.kernelBytes = static_cast<size_t>(draw.pick({80, 320}));
    mix.paceBytes = 3 * rateOf(mix.sensors);
    mix.pauseAt = draw.seconds(20, 50);
    mix.pauseFor = draw.seconds(5, 10);
    mix.duration = 90 * kSecond;
    return mix;
}

void checkPause(const Mix& mix, const Outcome& out, const std::string& what) {
    const int64_t limit = CollectorQueue::STALE_MICROS;
    const int64_t resumed = mix.pauseAt + mix.pauseFor;
    // After the pause it reads what the kernel holds, then the samples of
    // the last limit, at three times their rate.
    const int64_t drain =
        static_cast<int64_t>(static_cast<double>(mix.kernelBytes) / mix.paceBytes * kSecond) + limit / 3;
    EXPECT_EQ(lostWhere(out, [&](const Sample& s) { return s.arrivedAt < mix.pauseAt - kSecond; }), 0u) << what;
    EXPECT_EQ(lostWhere(out, [&](const Sample& s) { return s.arrivedAt >= resumed - limit + drain; }), 0u) << what;
    if (mix.pauseFor > limit + kSecond) {
        EXPECT_GT(out.samples.size() - out.whole(), 0u) << what << ": the samples older than their limit go";
    }
    const Sample* fresh = firstWholeFrom(out, resumed);
    ASSERT_NE(fresh, nullptr) << what;
    EXPECT_LE(fresh->completedAt - resumed, drain + kSecond) << what;
}

// Two samples above the bound together every 30 s, beside a small sensor:
// the first is never cut for the second, which keeps what fits and loses the
// rest; the small ones all arrive; a collector whose connection takes a
// whole round at once loses nothing.
Mix roundMix(Draw& draw, double paceShare, size_t kernelBytes) {
    Mix mix;
    const int64_t phase = draw.seconds(1, 10);
    const size_t large = static_cast<size_t>(draw.real(36, 44) * 1024);
    for (int i = 0; i < 2; ++i) mix.sensors.push_back({30 * kSecond, large, phase});
    mix.sensors.push_back({kSecond, static_cast<size_t>(draw.real(kHeader, 60)), draw.seconds(0, 1)});
    mix.kernelBytes = kernelBytes;
    mix.pace = mix.paceAfter = paceShare;
    mix.duration = 100 * kSecond;
    return mix;
}

void checkRound(const Mix& mix, const Outcome& out, const std::string& what) {
    const size_t large = mix.sensors[0].bytes;
    bool first = true;
    int64_t roundAt = 0;
    for (const Sample& s : out.samples) {
        if (s.messages < large / kMessage) {
            // The round fills the bound: the collector needs a moment to make room again.
            if (s.arrivedAt > roundAt + kSecond / 2) {
                EXPECT_TRUE(s.whole()) << what << ": a small sample at " << s.arrivedAt;
            }
            continue;
        }
        roundAt = s.arrivedAt;
        if (first) {
            EXPECT_TRUE(s.whole()) << what << ": the first of the round at " << s.arrivedAt;
        } else {
            // What fits beside the first, less a few seconds of small samples.
            const size_t fits = kCeiling - std::min(kCeiling, large + mix.kernelBytes + 1024);
            EXPECT_GE(s.received * kMessage, std::min(fits, large)) << what << ": the second at " << s.arrivedAt;
            if (mix.kernelBytes >= 2 * large) {
                EXPECT_TRUE(s.whole()) << what;
            }
        }
        first = !first;
    }
}

// A connection that takes megabytes at once and then drains at 1.05 times
// the average rate, as a 60 MB sample comes every minute beside a small
// sensor: the collector keeps up and loses nothing.
Mix kernelMix(Draw& draw) {
    Mix mix;
    mix.sensors.push_back({60 * kSecond, static_cast<size_t>(draw.real(50, 57) * 1024), draw.seconds(1, 20)});
    mix.sensors.push_back({kSecond, 72, draw.seconds(0, 1), 0.05});
    mix.kernelBytes = static_cast<size_t>(draw.pick({4096, 6144}));
    mix.pace = mix.paceAfter = 1.05;
    mix.duration = 200 * kSecond;
    return mix;
}

void checkNothingLost(const Mix&, const Outcome& out, const std::string& what) {
    EXPECT_EQ(out.whole(), out.samples.size()) << what;
}

// A collector below the rate from the start: within the sensors' first
// minute too, what it gets is at most a limit old when it goes out.
Mix firstMinuteMix(Draw& draw) {
    Mix mix;
    mix.sensors = steadySensors(draw, static_cast<int>(draw.pick({2, 4, 6})));
    for (SensorPlan& s : mix.sensors) s.bytes = static_cast<size_t>(draw.real(kHeader, 300));
    mix.kernelBytes = static_cast<size_t>(draw.pick({80, 320}));
    mix.pace = mix.paceAfter = static_cast<double>(draw.pick({3, 5, 8})) / 10;
    mix.duration = 60 * kSecond;
    mix.stopAt = mix.duration;
    return mix;
}

void checkFirstMinute(const Mix& mix, const Outcome& out, const std::string& what) {
    const double pace = mix.pace * out.averageRate;
    size_t largest = 0;
    for (const SensorPlan& s : mix.sensors) largest = std::max(largest, s.bytes);
    const int64_t ownTime = static_cast<int64_t>(static_cast<double>(mix.kernelBytes + 2 * largest) / pace * kSecond);
    for (const Sample& s : out.samples)
        if (s.whole()) {
            EXPECT_LE(s.completedAt - s.arrivedAt, CollectorQueue::STALE_MICROS + ownTime + kSecond)
                << what << ": the sample at " << s.arrivedAt;
        }
    const Sample* early = firstWholeFrom(out, 0);
    ASSERT_NE(early, nullptr) << what;
    EXPECT_LE(early->completedAt, CollectorQueue::STALE_MICROS + ownTime) << what;
}

// A burst of large samples from one sensor (from its first sample, or after
// a minute of small ones) beside steady ones, to a collector at 0.6-0.9 of
// the rate of the burst's minute: once it is found below that rate it gets
// samples by their age, so fresh ones soon after the burst, and then every
// one.
Mix burstMix(Draw& draw) {
    Mix mix;
    mix.sensors = steadySensors(draw, static_cast<int>(draw.pick({1, 2, 3})));
    SensorPlan burst{kSecond, static_cast<size_t>(draw.real(4, 9) * 1024)};
    // From its first sample on, or after a minute of small ones.
    burst.burstStart = draw.pick({0, 1}) * draw.seconds(65, 75);
    burst.phase = burst.burstStart % kSecond;
    burst.burstEnd = burst.burstStart + draw.seconds(6, 12);
    mix.sensors.push_back(burst);
    mix.kernelBytes = static_cast<size_t>(draw.pick({80, 320}));
    mix.pace = mix.paceAfter = draw.real(0.6, 0.9);
    mix.duration = burst.burstEnd + 90 * kSecond;
    return mix;
}

void checkBurst(const Mix& mix, const Outcome& out, const std::string& what) {
    const SensorPlan& burst = mix.sensors.back();
    const Sample* fresh = firstWholeFrom(out, burst.burstEnd);
    ASSERT_NE(fresh, nullptr) << what;
    const int64_t freshAfter = fresh->completedAt - burst.burstEnd;
    // Nearer the rate it is found below it later, as the average pace
    // rises with the burst; it never waits to take all of the burst.
    const int64_t burstLength = burst.burstEnd - burst.burstStart;
    const double burstBytes =
        static_cast<double>(burst.bytes) * static_cast<double>((burstLength + kSecond - 1) / kSecond);
    const double wholeBurst = burstBytes / (mix.pace * out.averageRate) * kSecond - static_cast<double>(burstLength);
    EXPECT_LE(static_cast<double>(freshAfter), mix.pace <= 0.8 ? 25.0 * kSecond : wholeBurst) << what;
    EXPECT_EQ(lostWhere(out, [&](const Sample& s) { return s.arrivedAt >= fresh->arrivedAt + 2 * kSecond; }), 0u)
        << what;
}

// A collector that reads at twice the rate, then not at all until the stop:
// what its queue and its connection hold is lost at the stop, and counted.
Mix stopMix(Draw& draw) {
    Mix mix;
    mix.sensors = steadySensors(draw, static_cast<int>(draw.pick({2, 10})));
    mix.sensors.push_back({5 * kSecond, static_cast<size_t>(draw.real(500, 4000)), draw.seconds(0, 5)});
    mix.kernelBytes = static_cast<size_t>(draw.pick({80, 320, 1024}));
    mix.pace = mix.paceAfter = 2;
    mix.pauseAt = draw.seconds(10, 30);
    mix.pauseFor = kForever;
    mix.stopAt = mix.pauseAt + draw.seconds(3, 20);
    mix.duration = mix.stopAt + kSecond;
    return mix;
}

void checkStop(const Mix& mix, const Outcome& out, const std::string& what) {
    EXPECT_GT(out.heldAtStop, mix.kernelBytes / 2)
        << what << ": set-up: the connection held what the collector did not read";
    EXPECT_GT(out.counted, 0u) << what;
}

class QueueModelCase : public ::testing::TestWithParam<FixedCase> {};

TEST_P(QueueModelCase, KeepsItsPromises) {
    const FixedCase& c = GetParam();
    for (uint32_t seed = 1; seed <= kFixedMixes; ++seed) {
        Draw draw(seed);
        const Mix mix = c.draw(draw);
        const Outcome out = ModelRun(mix).run(seed);
        const std::string what = describe(mix, seed);
        checkCommon(out, what);
        c.check(mix, out, what);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueModelCase,
    ::testing::Values(FixedCase{"PausesThenReadsFast", pauseMix, checkPause},
                      FixedCase{"RoundAboveTheBoundAt105", [](Draw& d) { return roundMix(d, 1.05, 320); }, checkRound},
                      FixedCase{"RoundAboveTheBoundAt3", [](Draw& d) { return roundMix(d, 3, 320); }, checkRound},
                      FixedCase{"RoundAboveTheBoundTakenAtOnce", [](Draw& d) { return roundMix(d, 3, 128 * 1024); },
                                checkRound},
                      FixedCase{"KernelTakesMegabytesAtOnce", kernelMix, checkNothingLost},
                      FixedCase{"FirstMinuteBelowTheRate", firstMinuteMix, checkFirstMinute},
                      FixedCase{"AfterABurst", burstMix, checkBurst},
                      FixedCase{"StopWithACollectorThatNoLongerReads", stopMix, checkStop}),
    [](const ::testing::TestParamInfo<FixedCase>& p) { return std::string(p.param.name); });

// A collector that takes nothing beside one that takes everything, both
// fed a thousand small samples a second (blaster mode) from sensors of
// periods 1 and 60: the stalled queue holds thousands of samples waiting
// out their limits, and a pass looks at a bounded number of them, so the
// healthy collector's share of the work does not grow with what the
// stalled one holds.
TEST(QueueModelCost, AStalledQueueCostsAPassNoWalkOfWhatItHolds) {
    AveragePaceClock pace;
    CollectorQueue healthy{kBase};
    CollectorQueue stalled{kBase};
    const std::string message = modelMessage(0, 0, kHeader);
    auto takeAll = [](const iovec* parts, int n) -> ssize_t {
        size_t taken = 0;
        for (int i = 0; i < n; ++i) taken += parts[i].iov_len;
        return static_cast<ssize_t>(taken);
    };
    bool kernelFull = false;
    auto takeOnce = [&kernelFull](const iovec* parts, int n) -> ssize_t {
        // The kernel takes the first bytes, then nothing.
        if (kernelFull || n == 0) return 0;
        kernelFull = true;
        return static_cast<ssize_t>(parts[0].iov_len / 2);
    };
    size_t mostWaiting = 0;
    uint64_t mostLooksInAPass = 0;
    uint64_t passes = 0;
    constexpr int64_t kStep = 1000;  // a sample every millisecond
    for (int64_t now = 0; now < 30 * kSecond; now += kStep) {
        const uint64_t sensor = now % (60 * kSecond) == 0 ? 1 : 0;
        const int64_t period = sensor == 1 ? 60 * kSecond : kSecond;
        const AveragePaceClock::Times times = pace.add(now, sensor, message.size(), period);
        for (CollectorQueue* q : {&healthy, &stalled}) {
            q->beginSample(times);
            q->add(message.data(), message.size(), now);
            q->endSample();
        }
        const uint64_t before = stalled.samplesLookedAt();
        stalled.dropLate(now, pace);
        stalled.nextLateAt(pace);
        stalled.writeTo(takeOnce, now);
        healthy.dropLate(now, pace);
        healthy.writeTo(takeAll, now);
        mostLooksInAPass = std::max(mostLooksInAPass, stalled.samplesLookedAt() - before);
        mostWaiting = std::max<size_t>(mostWaiting, stalled.waitingSamples());
        ++passes;
    }
    // Set-up: the stalled queue held thousands of samples, the healthy one none.
    EXPECT_GE(mostWaiting, 4000u);
    EXPECT_TRUE(healthy.empty());
    // A pass looks at the oldest sample of each limit, and at each it drops.
    EXPECT_LE(mostLooksInAPass, 8u);
    EXPECT_LE(stalled.samplesLookedAt(), 6 * passes);
}

}  // namespace
