// Every collector served at its own pace: the queue of one collector's
// messages on its own, and the export to a slow collector beside a healthy
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sensors/CollectorQueue.h"
#include "sensors/ExportTestHarness.h"

using namespace ctrltest;
using LogNameSpace::esError;
using LogNameSpace::esInfo;
using LogNameSpace::esWarning;
using testsupport::IpfixConnection;
using testsupport::IpfixMessage;
using testsupport::TestCollector;

namespace {

// ------------------------------------------------------------ the queue alone

// A connection that takes at most `room` bytes in all, and what it got.
struct FakeConnection {
    size_t room = 0;
    bool broken = false;
    std::string received;

    CollectorQueue::Writer writer() {
        return [this](const iovec* parts, int count) -> ssize_t {
            if (broken) return -1;
            size_t taken = 0;
            for (int i = 0; i < count && room > 0; ++i) {
                const size_t n = std::min(room, parts[i].iov_len);
                received.append(static_cast<const char*>(parts[i].iov_base), n);
                room -= n;
                taken += n;
            }
            return static_cast<ssize_t>(taken);
        };
    }
};

std::string message(char fill, size_t length) { return std::string(length, fill); }

// Writes what the connection takes once it shows room, as the export does.
ssize_t sendTo(CollectorQueue& queue, FakeConnection& conn, int64_t now) {
    queue.roomAgain();
    return queue.writeTo(conn.writer(), now);
}

// A sample of these messages, judged by its age alone (limit: the longer of
// the queue's and `period`), in a round of `roundBytes` of the average pace;
// true when the queue took all of them.
bool addSample(CollectorQueue& queue, int64_t now, int64_t period, const std::vector<std::string>& messages,
               const std::string& templateMessage = "", size_t roundBytes = 0) {
    size_t bytes = 0;
    for (const std::string& m : messages) bytes += m.size();
    queue.beginSample({now, period, bytes, roundBytes, 0});
    bool all = true;
    for (size_t i = 0; i < messages.size() && all; ++i) {
        const bool withTemplate = i == 0 && !templateMessage.empty();
        all = queue.add(messages[i].data(), messages[i].size(), now, withTemplate ? templateMessage.data() : nullptr,
                        templateMessage.size());
    }
    queue.endSample();
    return all;
}

// A yardstick with no samples: age alone judges.
const AveragePaceClock kNoPace;

TEST(CollectorQueueTest, BytesLeaveInOrderAsTheConnectionTakesThem) {
    CollectorQueue queue(5000);
    FakeConnection conn;
    const std::string a = message('a', 300), b = message('b', 200), c = message('c', 100);
    ASSERT_TRUE(addSample(queue, 0, 0, {a, b, c}));
    EXPECT_EQ(queue.bytes(), 600u);

    // Steps that end inside a message, on a boundary, and take nothing.
    struct Step {
        size_t room;
        ssize_t written;
        size_t messagesLeft;
        bool begun;
    };
    const Step steps[] = {{150, 150, 3, true}, {150, 150, 2, false}, {0, 0, 2, false}, {250, 250, 1, true},
                          {1000, 50, 0, false}};
    int64_t now = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.room);
        conn.room = s.room;
        EXPECT_EQ(sendTo(queue, conn, ++now), s.written);
        EXPECT_EQ(queue.messages(), s.messagesLeft);
        EXPECT_EQ(queue.oldestBegun(), s.begun);
    }
    EXPECT_EQ(conn.received, a + b + c);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
}

// Three samples judged by age (limits 100, 100 and the third's own 500): the
// first is going out, the second has a template message.
struct ThreeSamples {
    ThreeSamples() {
        addSample(queue, 0, 0, {a1, a2});
        addSample(queue, 10, 0, {b1}, t);
        addSample(queue, 50, 500, {c1, c2});
        conn.room = 150;
        sendTo(queue, conn, 20);
    }
    CollectorQueue queue{100000, 100};
    FakeConnection conn;
    const std::string a1 = message('a', 300), a2 = message('A', 200), t = message('t', 40), b1 = message('b', 100),
                      c1 = message('c', 100), c2 = message('C', 100);
};

// A sample none of which went out is lost whole at its limit, its template
// message staying for the connection; the sample going out is never lost
// for its age. The first late sample proves the collector below the rate:
// age alone judges until it has taken everything.
TEST(CollectorQueueTest, SamplesNotBegunGoWholeAtTheirLimitTheSampleGoingOutNever) {
    ThreeSamples q;
    EXPECT_TRUE(q.queue.sampleInProgress());
    EXPECT_EQ(q.queue.waitingSamples(), 3u);
    EXPECT_EQ(q.queue.nextLateAt(kNoPace), 110) << "the second sample's limit";
    q.queue.dropLate(109, kNoPace);
    EXPECT_EQ(q.queue.waitingSamples(), 3u);
    EXPECT_FALSE(q.queue.takeRunBegun());
    q.queue.dropLate(110, kNoPace);
    EXPECT_EQ(q.queue.waitingSamples(), 2u);
    EXPECT_TRUE(q.queue.takeRunBegun()) << "the first loss begins a run";
    EXPECT_FALSE(q.queue.takeRunBegun());
    EXPECT_TRUE(q.queue.belowTheRate());
    EXPECT_EQ(q.queue.messages(), 5u) << "its template message stays";
    EXPECT_EQ(q.queue.nextLateAt(kNoPace), 550) << "the sample going out has none";
    q.queue.dropLate(100000, kNoPace);
    EXPECT_EQ(q.queue.waitingSamples(), 1u);
    EXPECT_TRUE(q.queue.sampleInProgress()) << "however old";
    EXPECT_EQ(q.queue.nextLateAt(kNoPace), -1);

    q.conn.room = 10000;
    sendTo(q.queue, q.conn, 100001);
    EXPECT_EQ(q.conn.received, q.a1 + q.a2 + q.t) << "the sample going out whole, then the template message";
    EXPECT_FALSE(q.queue.belowTheRate()) << "it took everything";
    const CollectorQueue::Losses run = q.queue.takeRun();
    EXPECT_EQ(run.samples, 2u);
    EXPECT_EQ(run.inPart, 0u);
}

// Samples of 1000 bytes a second from one sensor for 70 s, then one of
// 12,000 from another, then small ones again, to a collector that takes
// `pace` bytes a second. The small samples behind the large one wait up to
// ten seconds, longer than their limit: a collector at the average rate
// would too, so one above it loses none of them; one below it falls behind
// the average pace, loses samples, and is judged by age from then on.
struct PaceCase {
    const char* name;
    size_t pace;
    bool loses;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class LargeSampleAtPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(LargeSampleAtPace, HoldsUpNothingForACollectorAboveTheAverageRate) {
    constexpr int64_t kSecond = 1000000;
    AveragePaceClock pace;
    CollectorQueue queue;
    FakeConnection conn;
    bool judgedByAge = false;
    for (int64_t second = 0; second < 130; ++second) {
        const int64_t now = second * kSecond;
        auto sample = [&](uint64_t source, size_t messages) {
            queue.beginSample(pace.add(now, source, messages * 1000, kSecond));
            const std::string m = message(static_cast<char>('a' + source), 1000);
            for (size_t i = 0; i < messages; ++i) queue.add(m.data(), m.size(), now);
            queue.endSample();
        };
        sample(1, 1);
        if (second == 70) sample(2, 12);
        conn.room = GetParam().pace;  // a collector saves nothing up while it waits
        queue.dropLate(now, pace);
        judgedByAge = judgedByAge || queue.belowTheRate();
        sendTo(queue, conn, now);
    }
    EXPECT_NEAR(pace.bytesPerSecond(), 1000 + 12000 / 60.0, 1)
        << "the large sample, heard from once, spread over a minute";
    const uint32_t lost = queue.takeRun().samples;
    EXPECT_EQ(lost != 0, GetParam().loses) << lost << " lost";
    EXPECT_EQ(judgedByAge, GetParam().loses);
}

INSTANTIATE_TEST_SUITE_P(Paces, LargeSampleAtPace,
                         ::testing::Values(PaceCase{"AboveTheRate", 1300, false}, PaceCase{"BelowTheRate", 700, true},
                                           PaceCase{"Stalled", 0, true}),
                         [](const ::testing::TestParamInfo<PaceCase>& p) { return std::string(p.param.name); });

TEST(CollectorQueueTest, AtTheStopOnlyWhatItKeepsIsLeftToFinish) {
    struct Case {
        CollectorQueue::StopKeeps keep;
        size_t dropped;  // messages
        CollectorQueue::Losses lost;
        size_t receivedAfter;  // bytes, of the 150 the connection took before
    };
    const Case cases[] = {
        {CollectorQueue::StopKeeps::BegunSample, 4, {2, 0}, 350},  // the template message too: the connection ends
        {CollectorQueue::StopKeeps::BegunMessage, 5, {3, 1}, 150},
        {CollectorQueue::StopKeeps::Nothing, 6, {3, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.keep));
        ThreeSamples q;
        EXPECT_EQ(q.queue.dropAtStop(c.keep), c.dropped);
        const CollectorQueue::Losses lost = q.queue.takeStopLosses();
        EXPECT_EQ(lost.samples, c.lost.samples);
        EXPECT_EQ(lost.inPart, c.lost.inPart);
        EXPECT_EQ(q.queue.oldestBegun(), c.keep != CollectorQueue::StopKeeps::Nothing);
        q.conn.room = 10000;
        sendTo(q.queue, q.conn, 30);
        EXPECT_EQ(q.conn.received.size(), 150 + c.receivedAfter);
        EXPECT_TRUE(q.queue.empty());
    }
}

// The bound: a collector at the average rate never holds more than a round
// of it, so one that reaches a bound holding that round is below the rate,
// and a sample that does not fit takes the room of its oldest whole samples
// not begun, when that lets it fit whole. At the ceiling, below a round, a
// sample that does not fit keeps what it has queued, loses its rest and
// takes no one's room. The sample going out is never cut.
TEST(CollectorQueueTest, TheBoundLetsANewerSampleKeepWhatFitsAndNeverCutsTheOneGoingOut) {
    {
        // Rounds above the ceiling: 4000 bytes.
        CollectorQueue queue(1000, 100);
        FakeConnection conn;
        const std::string m = message('m', 800);
        auto sample = [&](std::vector<std::string> messages) { return addSample(queue, 0, 0, messages, "", 100000); };
        sample({m, m});  // going out
        conn.room = 100;
        sendTo(queue, conn, 0);
        for (int i = 0; i < 3; ++i) sample({m});  // 3900 bytes queued
        ASSERT_EQ(queue.limitBytes(), 4000u);
        EXPECT_FALSE(sample({m})) << "no room: lost whole";
        EXPECT_FALSE(queue.sampleKeptInPart());
        EXPECT_FALSE(sample({message('n', 50), m})) << "it keeps its first message";
        EXPECT_TRUE(queue.sampleKeptInPart());
        EXPECT_FALSE(queue.belowTheRate());
        EXPECT_EQ(queue.waitingSamples(), 5u);
        conn.room = 100000;
        sendTo(queue, conn, 1);
        EXPECT_EQ(conn.received.size(), 1600u + 3 * 800u + 50u) << "nothing of the others was given up";
        const CollectorQueue::Losses run = queue.takeRun();
        EXPECT_EQ(run.samples, 2u);
        EXPECT_EQ(run.inPart, 1u);
        // Alone larger than the bound: what fits goes.
        EXPECT_FALSE(sample({m, m, m, m, m, m}));
        EXPECT_EQ(queue.bytes(), 4000u);
        EXPECT_TRUE(queue.sampleKeptInPart());
    }
    {
        // The bound holds the round.
        CollectorQueue queue(1000, 100);
        FakeConnection conn;
        const std::string m = message('m', 200);
        addSample(queue, 0, 0, {m, m});  // going out
        conn.room = 100;
        sendTo(queue, conn, 0);
        for (int i = 0; i < 3; ++i) addSample(queue, 0, 0, {m});  // 900 bytes queued
        EXPECT_FALSE(queue.belowTheRate());
        EXPECT_TRUE(addSample(queue, 0, 0, {m, m})) << "two older samples give it room";
        EXPECT_TRUE(queue.belowTheRate());
        EXPECT_EQ(queue.takeRun().samples, 2u);
        EXPECT_FALSE(addSample(queue, 0, 0, {m, m, m, m, m})) << "it could not fit whole: it takes no one's room";
        EXPECT_FALSE(queue.sampleKeptInPart());
        EXPECT_EQ(queue.takeRun().samples, 1u);
        conn.room = 10000;
        sendTo(queue, conn, 1);
        EXPECT_EQ(conn.received.size(), 400u + 200u + 400u) << "the one going out, the oldest left, the newer one";
    }
    // The bound follows the largest round of the average pace, up to its ceiling.
    CollectorQueue queue(1000, 100);
    struct Round {
        size_t bytes, limit;
    };
    for (const Round r : {Round{2000, 2500}, Round{100000, 1000 * CollectorQueue::CEILING_FACTOR}, Round{10, 1000}}) {
        queue.beginSample({0, 0, 0, r.bytes, 0});
        EXPECT_EQ(queue.limitBytes(), r.limit) << r.bytes;
    }
}

TEST(CollectorQueueTest, ARunOfLostSamplesBeginsOnceAndEndsOnceTheCollectorHasCaughtUp) {
    ThreeSamples q;
    q.queue.dropLate(110, kNoPace);
    EXPECT_TRUE(q.queue.behind());
    EXPECT_TRUE(q.queue.takeRunBegun());
    q.queue.dropLate(560, kNoPace);
    EXPECT_FALSE(q.queue.takeRunBegun()) << "the same run";
    EXPECT_EQ(q.queue.endRunOnceCaughtUp(10000).samples, 0u) << "not while bytes wait";
    q.conn.room = 10000;
    sendTo(q.queue, q.conn, 600);
    EXPECT_EQ(q.queue.endRunOnceCaughtUp(659).samples, 0u) << "a loss within the stale limit";
    EXPECT_EQ(q.queue.endRunOnceCaughtUp(660).samples, 2u);
    EXPECT_FALSE(q.queue.behind());
    EXPECT_EQ(q.queue.endRunOnceCaughtUp(10000).samples, 0u);
}

// What a connection takes along is counted once: the samples queued, and
// those of its unacknowledged bytes (in part when their first bytes were
// acknowledged); a sample counted already, or missed, is not counted again.
TEST(CollectorQueueTest, SamplesLostWithTheConnectionAreCountedOnce) {
    CollectorQueue queue(100000, 100);
    FakeConnection conn;
    conn.room = 100000;
    for (char fill : {'x', 'y', 'z'}) addSample(queue, 0, 0, {message(fill, 100)});
    sendTo(queue, conn, 0);
    addSample(queue, 0, 0, {message('q', 100)});  // queued
    EXPECT_EQ(queue.dropAll(150), 3u) << "y in part, z and q whole";
    EXPECT_EQ(queue.takeMissed(), 3u);
    EXPECT_TRUE(queue.empty());

    // The current sample: counted once, however it is lost.
    queue.beginSample(1, 0);
    EXPECT_TRUE(queue.add("ab", 2, 1));
    EXPECT_EQ(queue.dropAll(0), 1u);
    queue.missSample();
    EXPECT_FALSE(queue.add("cd", 2, 1)) << "it takes no more";
    EXPECT_EQ(queue.takeMissed(), 1u);
    queue.beginSample(2, 0);
    queue.missSample();
    queue.missSample();
    EXPECT_EQ(queue.takeMissed(), 1u);

    // Kept in part by the bound: counted then, not again with the connection.
    CollectorQueue small(100, 100);
    EXPECT_FALSE(addSample(small, 0, 0, {message('a', 80), message('b', 80)}));
    EXPECT_EQ(small.takeRun().samples, 1u);
    EXPECT_EQ(small.dropAll(0), 0u);
}

// The places of the samples handed to the connection are kept until its
// unacknowledged bytes show them taken; many are looked at seldom.
TEST(CollectorQueueTest, SamplesTheCollectorAcknowledgedAreForgotten) {
    CollectorQueue queue(10000000, 100);
    FakeConnection conn;
    conn.room = 100000000;
    int samples = 0;
    while (!queue.keepsManyHandedOver() && samples < 100000) {
        addSample(queue, 0, 0, {message('s', 10)});
        sendTo(queue, conn, 0);
        ++samples;
    }
    ASSERT_TRUE(queue.keepsManyHandedOver());
    EXPECT_GE(samples, 100) << "not every sample asks the connection";
    queue.acknowledged(25);
    EXPECT_FALSE(queue.keepsManyHandedOver());
    EXPECT_EQ(queue.dropAll(25), 3u) << "the samples of the last 25 bytes";
}

TEST(CollectorQueueTest, AFullConnectionIsOfferedBytesAgainOnlyOnceItHasRoomOrTheQueueWasEmpty) {
    CollectorQueue queue;
    FakeConnection conn;
    const std::string m = message('m', 100);
    queue.beginSample(0, 0);
    queue.add(m.data(), m.size(), 0);
    EXPECT_FALSE(queue.waitingForRoom());
    conn.room = 40;
    EXPECT_EQ(queue.writeTo(conn.writer(), 1), 40);
    EXPECT_TRUE(queue.waitingForRoom()) << "it took less than it was offered";
    queue.add(m.data(), m.size(), 2);
    EXPECT_TRUE(queue.waitingForRoom()) << "more bytes change nothing";
    queue.roomAgain();
    conn.room = 1000;
    EXPECT_EQ(queue.writeTo(conn.writer(), 3), 160);
    EXPECT_FALSE(queue.waitingForRoom()) << "it took everything";
    conn.room = 0;
    queue.add(m.data(), m.size(), 4);
    EXPECT_EQ(queue.writeTo(conn.writer(), 4), 0);
    EXPECT_TRUE(queue.waitingForRoom());
    conn.room = 1000;
    queue.writeTo(conn.writer(), 5);
    EXPECT_EQ(queue.messages(), 1u) << "not offered while it waits for room";
    queue.roomAgain();
    queue.writeTo(conn.writer(), 6);
    EXPECT_TRUE(queue.empty());
    conn.room = 0;
    queue.add(m.data(), m.size(), 7);
    queue.writeTo(conn.writer(), 7);
    queue.dropAll(0);
    queue.beginSample(8, 0);
    queue.add(m.data(), m.size(), 8);
    EXPECT_FALSE(queue.waitingForRoom()) << "a new connection";
}

TEST(CollectorQueueTest, AStallIsTimeWithoutProgressWhileBytesWait) {
    CollectorQueue queue;
    FakeConnection conn;
    EXPECT_FALSE(queue.stalled(1000000, 10));
    addSample(queue, 100, 0, {message('m', 100)});
    EXPECT_FALSE(queue.stalled(110, 10));
    EXPECT_TRUE(queue.stalled(111, 10));
    conn.room = 50;
    sendTo(queue, conn, 200);
    EXPECT_FALSE(queue.stalled(210, 10)) << "progress counts from the last byte taken";
    conn.room = 0;
    sendTo(queue, conn, 300);
    EXPECT_TRUE(queue.stalled(300, 10));

    conn.broken = true;
    EXPECT_EQ(sendTo(queue, conn, 301), -1);
    queue.dropAll(0);
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.stalled(1000000, 10));
}

// The average rate: what each sensor sent over the last minute, per time
// (its samples times its period, or their real interval); a sensor heard
// from for less counts as spread over the minute unless its samples are
// alike; one silent for a minute no longer counts.
TEST(AveragePaceClockTest, TheAverageRateIsWhatEachSensorSentOverTheLastMinute) {
    constexpr int64_t kSecond = 1000000;
    struct Sent {
        uint64_t source;
        int64_t from, to, every;  // seconds
        size_t bytes;
        int64_t period;
    };
    struct Case {
        const char* name;
        std::vector<Sent> sent;
        double rate;  // bytes a second
    };
    const Case cases[] = {
        {"two sensors", {{1, 0, 120, 1, 1000, 1}, {2, 0, 120, 3, 3000, 3}}, 2000},
        {"a sensor heard from once", {{1, 0, 120, 1, 1000, 1}, {2, 120, 120, 1, 6000, 1}}, 1100},
        {"answers every 2 s at period 1", {{1, 0, 120, 2, 1000, 1}}, 500},
        {"a new sensor whose samples are alike", {{1, 0, 2, 1, 1000, 1}}, 1000},
        {"a new sensor whose samples differ", {{1, 0, 0, 1, 1000, 1}, {1, 1, 1, 1, 5000, 1}}, 100},
        {"one silent for a minute", {{1, 0, 120, 2, 1000, 1}, {2, 181, 181, 1, 600, 1}}, 10},
        {"a period of a minute counts two", {{1, 0, 600, 60, 60000, 60}}, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AveragePaceClock clock;
        std::vector<std::pair<int64_t, const Sent*>> order;
        for (const Sent& s : c.sent)
            for (int64_t t = s.from; t <= s.to; t += s.every) order.emplace_back(t, &s);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& o : order)
            clock.add(o.first * kSecond, o.second->source, o.second->bytes, o.second->period * kSecond);
        EXPECT_NEAR(clock.bytesPerSecond(), c.rate, c.rate / 1000);
    }
}

// Such a collector takes the stream in order at that rate: it reaches a
// sample once it took all before it, and a large round is remembered for a
// minute.
TEST(AveragePaceClockTest, ACollectorAtTheAverageRateReachesASampleOnceItTookThoseBeforeIt) {
    constexpr int64_t kSecond = 1000000;
    AveragePaceClock clock;
    for (int64_t t = 0; t < 120; ++t) clock.add(t * kSecond, 1, 1000, kSecond);
    const AveragePaceClock::Times a = clock.add(120 * kSecond, 1, 1000, kSecond);
    EXPECT_EQ(a.arrivedAt, 120 * kSecond);
    EXPECT_EQ(a.offset, 120u * 1000);
    // Behind by the first sample at most, which it took as spread over the minute.
    EXPECT_GE(clock.reachesAt(a.offset), 120 * kSecond);
    EXPECT_LE(clock.reachesAt(a.offset), 121 * kSecond);
    // A large one at the same moment: 6000 bytes in all at 1000 + 5000 / 60 a second.
    const AveragePaceClock::Times b = clock.add(120 * kSecond, 2, 5000, kSecond);
    const double rate = 1000 + 5000 / 60.0;
    EXPECT_NEAR(clock.bytesPerSecond(), rate, 0.1);
    EXPECT_NEAR(clock.reachesAt(b.offset) - clock.reachesAt(a.offset), 1000 / rate * kSecond, 1000);
    EXPECT_NEAR(clock.reachesAt(b.offset + b.bytes) - clock.reachesAt(b.offset), 5000 / rate * kSecond, 1000);
    EXPECT_GE(b.roundBytes, 6000u) << "the largest round";
    EXPECT_LE(b.roundBytes, 7000u);
    EXPECT_EQ(b.bytes, 5000u);
    EXPECT_EQ(clock.add(160 * kSecond, 1, 1000, kSecond).roundBytes, b.roundBytes) << "remembered for a minute";
    EXPECT_LT(clock.add(181 * kSecond, 1, 1000, kSecond).roundBytes, b.roundBytes);
}

// ------------------------------------------------------------ the export

std::string collectorName(const TestCollector& c) {
    return "Collector at 127.0.0.1 (127.0.0.1) for service " + std::to_string(c.port());
}

// The second collector reads 64 KiB a second while samples of 180 KB come
// twenty times a second, as the loop exports them: the healthy collector
// gets every sample, the slow one those it could take, templates first, and
// one line when it falls behind and one when it has caught up, with the
// count of the samples it lost and of those it got in part (a sample that
// did not go out within 500 ms since it began).
TEST_F(ExportTest, ASlowCollectorLosesWholeSamplesOfItsOwnAndTheOtherGetsEveryOne) {
    prepareCollector = [](size_t i, TestCollector& c) {
        if (i != 1) return;
        c.setReceiveBufferSize(16384);
        c.setReadRate(64 * 1024);
    };
    startExport(2);
    ctrl->setCollectorStaleLimit(500000);
    addSensor(tableWithRecordLength(300), {4})->setPollPeriod(50000);
    std::vector<uint8_t> records = makeRecords(600, 300);  // three data messages a sample
    const dataSet_t set{600, 300, records.data()};
    constexpr uint32_t kSamples = 40;
    size_t mostQueued = 0;
    for (uint32_t p = 0; p < kSamples; ++p) {
        ctrl->beginExportPass();
        ctrl->prepareIPFIXPacket(block(0), kExportTime + p, &set);
        ctrl->endExportPass();
        mostQueued = std::max(mostQueued, ctrl->getCollectorQueue(1).bytes());
        // The loop's wake-ups between two passes.
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ctrl->flushCollectorQueues();
        }
    }
    EXPECT_EQ(countContaining(log, esError, collectorName(*collectors[1]) + " cannot keep up"), 1u);
    EXPECT_EQ(countContaining(log, esError, "cannot keep up"), 1u) << "the healthy one is not behind";
    EXPECT_LE(mostQueued, CollectorQueue::MAX_BYTES);

    // The slow one reads at full speed again and catches up; one more sample
    // then marks the end of its stream.
    collectors[1]->setReadRate(0);
    ASSERT_TRUE(waitUntil(
        [&] {
            ctrl->flushCollectorQueues();
            return ctrl->getCollectorQueue(1).empty();
        },
        kWait));
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime + kSamples, &set));
    const uint16_t id = block(0)->metricsTemplate[0].getTemplateID();
    auto lastSampleIn = [&](size_t c) {
        return waitUntil(
            [&] {
                ctrl->flushCollectorQueues();
                testsupport::IpfixStreamChecker::Options o;
                o.allowPartialTail = true;
                IpfixConnection conn = testsupport::IpfixStreamChecker(o).check(collectors[c]->bytes(0));
                return conn.recordsByExportTime()[kExportTime + kSamples] == 600;
            },
            kWait, std::chrono::milliseconds(20));
    };
    ASSERT_TRUE(lastSampleIn(0));
    ASSERT_TRUE(lastSampleIn(1));
    // Caught up once no sample was dropped for the stale limit.
    ASSERT_TRUE(waitUntil(
        [&] {
            ctrl->flushCollectorQueues();
            return countContaining(log, esInfo, " has caught up: ") != 0;
        },
        kWait, std::chrono::milliseconds(20)));

    const IpfixConnection healthy = decode(0, 0);
    EXPECT_EQ(healthy.recordsOf(id).size(), 600u * (kSamples + 1));
    std::set<uint32_t> sequences;
    for (const IpfixMessage& m : healthy.messages) sequences.insert(m.sequence);
    EXPECT_EQ(sequences.size(), kSamples + 1u);

    // Whole messages only (the checker refuses a cut one); the samples it
    // lost or got in part are the counts logged.
    const IpfixConnection slow = decode(1, 0);
    EXPECT_TRUE(slow.messages.front().hasTemplateSet());
    size_t whole = 0;
    for (const auto& sample : slow.recordsByExportTime()) whole += sample.second == 600 ? 1 : 0;
    const size_t partial = slow.recordsByExportTime().size() - whole;
    const size_t lost = kSamples + 1 - whole;
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(countContaining(log, esInfo, collectorName(*collectors[1]) + " has caught up: " +
                                               SensorCtrl::droppedRunText(static_cast<uint32_t>(lost), static_cast<uint32_t>(partial))),
              1u)
        << whole << " whole, " << partial << " in part";
    EXPECT_EQ(countContaining(log, esError, "Reconnecting"), 0u);
}

}  // namespace

namespace {

// Sends until the collector's queue holds at most `bytes`, as the loop does
// when its connection takes more.
bool drainTo(SensorCtrl& ctrl, size_t collector, size_t bytes) {
    return waitUntil(
        [&] {
            ctrl.flushCollectorQueues();
            return ctrl.getCollectorQueue(collector).bytes() <= bytes;
        },
        kWait, std::chrono::milliseconds(1));
}

}  // namespace

// A burst of samples far larger than the connection takes at once, to a
// collector that reads as fast as it can: every pass starts with megabytes
// still queued, and none of it waits long, so the collector keeps up and
// loses nothing.
TEST_F(ExportTest, ACollectorThatReadsAtFullSpeedLosesNothingInABurst) {
    startExport(1);
    FakeSensor* sensors[2] = {addSensor(tableWithRecordLength(300), {4}, SensorID::TestSensor1),
                              addSensor(tableWithRecordLength(300), {4}, SensorID::TestSensor2)};
    std::vector<uint8_t> records = makeRecords(7000, 300);  // 2.1 MB a sample
    const dataSet_t set{7000, 300, records.data()};
    constexpr uint32_t kPasses = 20;
    size_t queuedAtStart = 0;
    for (uint32_t p = 0; p < kPasses; ++p) {
        queuedAtStart = std::max(queuedAtStart, ctrl->getCollectorQueue(0).bytes());
        ctrl->beginExportPass();
        for (size_t s = 0; s < 2; ++s) ctrl->prepareIPFIXPacket(block(s), kExportTime + p, &set);
        ctrl->endExportPass();
        ASSERT_TRUE(drainTo(*ctrl, 0, 2 * 1024 * 1024));
    }
    ASSERT_TRUE(drainTo(*ctrl, 0, 0));
    EXPECT_GT(queuedAtStart, 1024u * 1024u) << "passes began with a backlog";
    EXPECT_EQ(countContaining(log, esError, "cannot keep up"), 0u);
    for (size_t s = 0; s < 2; ++s) {
        const uint16_t id = block(s)->metricsTemplate[0].getTemplateID();
        ASSERT_TRUE(waitUntil([&] { return decode(0, 0, true).recordsOf(id).size() == 7000u * kPasses; }, kWait,
                              std::chrono::milliseconds(20)))
            << sensors[s]->getName();
    }
}

// A collector that stops reading in the middle of a sample, for longer than
// a sample may wait: the samples queued behind the one it has begun go
// whole, and that one stays whole, so that once it reads again it gets it
// and then a fresh sample, not the stale ones; the lines count what it lost.
TEST_F(ExportTest, ACollectorThatReadsAgainGetsFreshSamplesNotTheStaleOnes) {
    receiveBuffer = 4096;
    startExport(1);
    // Long enough for a collector that reads to take a whole sample.
    ctrl->setCollectorStaleLimit(2000000);
    addSensor(fakeTable(), {4})->setPollPeriod(50000);
    // 7.2 MB a sample, far beyond what the connection buffers (megabytes on loopback).
    std::vector<uint8_t> records = makeRecords(60000, 120);
    const dataSet_t set{60000, 120, records.data()};
    collectors[0]->stopReading();
    constexpr uint32_t kStale = 6;
    for (uint32_t p = 0; p < kStale; ++p) {
        ctrl->prepareIPFIXPacket(block(0), kExportTime + p, &set);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ctrl->flushCollectorQueues();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ctrl->flushCollectorQueues();
    EXPECT_EQ(ctrl->getCollectorQueue(0).waitingSamples(), 1u) << "only the begun sample is left";
    EXPECT_TRUE(ctrl->getCollectorQueue(0).sampleInProgress());
    const std::string name = "Collector at 127.0.0.1 (127.0.0.1) for service " + std::to_string(collectors[0]->port());
    EXPECT_EQ(countContaining(log, esError, name + " cannot keep up"), 1u);

    collectors[0]->resumeReading();
    ASSERT_TRUE(drainTo(*ctrl, 0, 0));
    EXPECT_TRUE(ctrl->prepareIPFIXPacket(block(0), kExportTime + kStale, &set));
    ASSERT_TRUE(waitUntil(
        [&] {
            ctrl->flushCollectorQueues();
            return countContaining(log, esInfo, name + " has caught up: ") != 0 &&
                   decode(0, 0, true).recordsByExportTime()[kExportTime + kStale] == 60000;
        },
        kWait, std::chrono::milliseconds(20)));
    // The begun one, whole, and the fresh one.
    const std::map<uint32_t, size_t> got = decode(0, 0).recordsByExportTime();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.at(kExportTime), 60000u);
    EXPECT_EQ(got.at(kExportTime + kStale), 60000u);
    EXPECT_EQ(countContaining(log, esInfo, name + " has caught up: " + SensorCtrl::droppedRunText(kStale - 1, 0)), 1u);
    EXPECT_EQ(countContaining(log, esError, "Reconnecting"), 0u);
}

// A large sample every second beside small ones every 50 ms, to a collector
// that reads twice what they come to on average but needs longer than a
// sample's limit for the large one: going out at its pace is progress, so
// the small samples behind it wait, and every sample arrives whole.
TEST_F(ExportTest, ACollectorThatTakesOnAverageWhatItIsSentGetsALargeSampleWholeAndTheSmallOnesBehindIt) {
    prepareCollector = [](size_t, TestCollector& c) {
        c.setReceiveBufferSize(16384);
        c.setReadRate(2400 * 1000);
    };
    startExport(1);
    ctrl->setCollectorStaleLimit(300000);
    for (SensorID::SensorID sid : {SensorID::TestSensor1, SensorID::TestSensor2})
        addSensor(tableWithRecordLength(120), {4}, sid)->setPollPeriod(50000);
    std::vector<uint8_t> large = makeRecords(10000, 120), small = makeRecords(20, 120);
    const dataSet_t largeSet{10000, 120, large.data()}, smallSet{20, 120, small.data()};
    constexpr uint32_t kPasses = 60;  // three large samples, 1.2 MB each, 0.5 s at the collector's pace
    for (uint32_t p = 0; p < kPasses; ++p) {
        ctrl->beginExportPass();
        ctrl->prepareIPFIXPacket(block(0), kExportTime + p, p % 20 == 0 ? &largeSet : &smallSet);
        ctrl->prepareIPFIXPacket(block(1), kExportTime + p, &smallSet);
        ctrl->endExportPass();
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ctrl->flushCollectorQueues();
        }
    }
    ASSERT_TRUE(drainTo(*ctrl, 0, 0));
    EXPECT_EQ(countContaining(log, esError, "cannot keep up"), 0u);
    EXPECT_EQ(countContaining(log, esError, "incomplete"), 0u);
    for (size_t s = 0; s < 2; ++s) {
        const uint16_t id = block(s)->metricsTemplate[0].getTemplateID();
        const size_t expected = s == 0 ? 3 * 10000u + 57 * 20u : kPasses * 20u;
        ASSERT_TRUE(waitUntil([&] { return decode(0, 0, true).recordsOf(id).size() == expected; }, kWait,
                              std::chrono::milliseconds(20)))
            << "sensor " << s << ": " << decode(0, 0, true).recordsOf(id).size() << " of " << expected << " records";
    }
}

// A collector that stops reading for longer than the socket time-out (below
// the age limit) and reads again: what was queued when its connection was
// dropped, and what came while it was made again, is counted; with what
// arrived, that is every sample.
TEST_F(ExportTest, EverySampleACollectorMissesAroundAReconnectIsCounted) {
    receiveBuffer = 4096;
    ConfigOptions o;
    o.tcpTimeout = 1;
    startExport(1, o);
    addSensor(tableWithRecordLength(300), {4})->setPollPeriod(100000);
    std::vector<uint8_t> records = makeRecords(600, 300);  // three messages a sample
    const dataSet_t set{600, 300, records.data()};
    uint32_t samples = 0;
    auto exportFor = [&](std::chrono::milliseconds length, const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end && !done()) {
            ctrl->prepareIPFIXPacket(block(0), kExportTime + samples++, &set);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ctrl->flushCollectorQueues();
        }
    };
    exportFor(std::chrono::milliseconds(300), [] { return false; });
    collectors[0]->stopReading();
    exportFor(std::chrono::seconds(10), [&] { return log.count(esError, "Sending to 127.0.0.1 failed. Reconnecting!") > 0; });
    ASSERT_EQ(log.count(esError, "Sending to 127.0.0.1 failed. Reconnecting!"), 1u);
    exportFor(std::chrono::milliseconds(500), [] { return false; });
    collectors[0]->resumeReading();
    exportFor(std::chrono::seconds(10), [&] { return countContaining(log, esWarning, " missed ") > 0; });
    exportFor(std::chrono::milliseconds(300), [] { return false; });
    ASSERT_TRUE(drainTo(*ctrl, 0, 0));

    const std::string name = "Collector at 127.0.0.1 (127.0.0.1) for service " + std::to_string(collectors[0]->port());
    EXPECT_EQ(countContaining(log, esWarning, name + " missed "), 1u);
    size_t whole = 0;
    auto received = [&] {
        std::string text;
        for (size_t c = 0; c < collectors[0]->connectionCount(); ++c) {
            text += "connection " + std::to_string(c) + ":";
            for (const auto& sample : decode(0, c, true).recordsByExportTime())
                text += " " + std::to_string(sample.first - kExportTime) + "=" + std::to_string(sample.second);
            text += "\n";
        }
        return text;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            whole = 0;
            for (size_t c = 0; c < collectors[0]->connectionCount(); ++c)
                for (const auto& sample : decode(0, c, true).recordsByExportTime()) whole += sample.second == 600;
            return whole + samplesCounted(log) == samples;
        },
        kWait, std::chrono::milliseconds(50)))
        << samples << " samples, " << whole << " whole, " << samplesCounted(log) << " counted\n"
        << logText(log) << received();
    EXPECT_GT(samplesCounted(log), 0u);
}
