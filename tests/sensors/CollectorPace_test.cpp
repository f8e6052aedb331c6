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

TEST(CollectorQueueTest, BytesLeaveInOrderAsTheConnectionTakesThem) {
    CollectorQueue queue(5000);
    FakeConnection conn;
    const std::string a = message('a', 300), b = message('b', 200), c = message('c', 100);
    for (const std::string* m : {&a, &b, &c}) queue.push(m->data(), m->size(), 0);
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

// Three samples of two messages each (a template message before the
// second), each with its place on the average pace; the connection takes
// part of the first. Limits: 100 for the first two, the third's own 500.
struct ThreeSamples {
    ThreeSamples() {
        queue.beginSample({0, 0, 50, 0, 0, 0, 0});
        queue.push(a1.data(), a1.size(), 0);
        queue.push(a2.data(), a2.size(), 0);
        queue.beginSample({10, 40, 45, 0, 0, 0, 0});
        queue.push(t.data(), t.size(), 10, true);
        queue.push(b1.data(), b1.size(), 10);
        queue.beginSample({50, 60, 200, 500, 0, 0, 0});
        queue.push(c1.data(), c1.size(), 50);
        queue.push(c2.data(), c2.size(), 50);
        conn.room = 150;
        sendTo(queue, conn, 20);
    }
    CollectorQueue queue{100000, 100};
    FakeConnection conn;
    const std::string a1 = message('a', 300), a2 = message('A', 200), t = message('t', 40), b1 = message('b', 100),
                      c1 = message('c', 100), c2 = message('C', 100);
};

// A sample not begun is stale its limit after it could have begun; the rest
// of the one going out once it is its limit later than it could have been
// finished; its begun message is never dropped.
TEST(CollectorQueueTest, SamplesTurnStaleByTheirPlaceOnTheAveragePaceNeverByTheirBegunMessage) {
    ThreeSamples q;
    EXPECT_TRUE(q.queue.sampleInProgress());
    EXPECT_EQ(q.queue.waitingSamples(), 3u);
    EXPECT_EQ(q.queue.nextStaleAt(), 140) << "the second: it could begin at 40";
    EXPECT_EQ(q.queue.dropStale(139), 0u);
    EXPECT_EQ(q.queue.dropStale(140), 1u) << "the second sample, not its template message";
    EXPECT_EQ(q.queue.messages(), 5u);
    EXPECT_EQ(q.queue.nextStaleAt(), 150) << "the first could have been finished at 50";
    EXPECT_EQ(q.queue.dropStale(150), 1u) << "the rest of the sample going out";
    EXPECT_TRUE(q.queue.sampleInProgress()) << "its begun message stays";
    EXPECT_EQ(q.queue.nextStaleAt(), 560);
    EXPECT_EQ(q.queue.dropStale(600), 1u);
    EXPECT_EQ(q.queue.messages(), 2u);
    EXPECT_EQ(q.queue.dropStale(100000), 0u) << "the begun message stays, however old";
    q.conn.room = 10000;
    sendTo(q.queue, q.conn, 700);
    EXPECT_EQ(q.conn.received, q.a1 + q.t);
    EXPECT_EQ(q.queue.nextStaleAt(), -1);

    // Of the three dropped, one went out in part.
    q.queue.countDropped(700, 3);
    EXPECT_EQ(q.queue.takeDroppedRun(), 3u);
    EXPECT_EQ(q.queue.incompleteInLastRun(), 1u);
}

// A large sample going out at the collector's pace is progress: the samples
// behind it age from when they could begin, after it, and its own rest is
// not cut while it is on time, however long ago it began.
TEST(CollectorQueueTest, ALargeSampleGoingOutAtThePaceHoldsNothingUp) {
    constexpr int64_t kSecond = 1000000;
    CollectorQueue queue(100000, 5 * kSecond);
    FakeConnection conn;
    const std::string big = message('B', 1000), small = message('s', 10);
    // Ten messages that the average pace takes in 10 s, a small sample behind them.
    queue.beginSample({0, 0, 10 * kSecond, 0, 0, 0, 0});
    for (int i = 0; i < 10; ++i) queue.push(big.data(), big.size(), 0);
    queue.beginSample({kSecond, 10 * kSecond, 10 * kSecond + 1, kSecond, 0, 0, 0});
    queue.push(small.data(), small.size(), kSecond);
    for (int64_t second = 1; second <= 10; ++second) {
        conn.room = 1000;
        sendTo(queue, conn, second * kSecond);
        EXPECT_EQ(queue.dropStale(second * kSecond), 0u) << second;
    }
    EXPECT_EQ(queue.dropStale(11 * kSecond), 0u);
    EXPECT_EQ(queue.messages(), 1u);
    conn.room = 1000;
    sendTo(queue, conn, 11 * kSecond);
    EXPECT_EQ(conn.received.size(), 10u * 1000 + 10) << "every byte, the small sample 10 s after it came";
    EXPECT_EQ(queue.nextStaleAt(), -1);
}

// A collector that takes less than half the average rate for a limit's
// time with bytes waiting would hold its samples until the average pace is
// done with them: it is judged by their own age too, until it has taken
// everything again.
TEST(CollectorQueueTest, ACollectorFarBelowTheAverageRateIsJudgedByTheAgeOfItsSamplesToo) {
    const std::string m = message('m', 100);
    // Two samples the average pace, at a byte a microsecond, gets to only
    // much later; the collector takes `taken` bytes of them at first.
    auto run = [&](size_t taken) {
        CollectorQueue queue(100000, 100);
        FakeConnection conn;
        queue.beginSample({0, 1000, 2000, 0, 0, 0, 1.0});
        queue.push(m.data(), m.size(), 0);
        queue.push(m.data(), m.size(), 0);
        queue.beginSample({10, 2000, 2100, 0, 0, 0, 1.0});
        queue.push(m.data(), m.size(), 10);
        conn.room = taken;
        sendTo(queue, conn, 10);
        EXPECT_EQ(queue.dropStale(99), 0u) << "not measured before the limit";
        const uint32_t dropped = queue.dropStale(110);
        return std::make_pair(dropped, queue.judgedByAge());
    };
    EXPECT_EQ(run(60), std::make_pair(0u, false)) << "60 bytes in 110 us: more than half the rate";
    EXPECT_EQ(run(50), std::make_pair(2u, true)) << "the second sample, and the rest of the first, a limit after";

    // At 40 bytes in 100 us it takes 40 bytes within a sample's limit: a
    // larger sample would only be cut, and goes before it begins.
    CollectorQueue queue(100000, 100);
    FakeConnection conn;
    queue.beginSample({0, 1000, 2000, 0, 0, 0, 1.0});
    queue.push(m.data(), m.size(), 0);
    conn.room = 40;
    sendTo(queue, conn, 0);
    EXPECT_EQ(queue.dropStale(100), 0u);
    EXPECT_TRUE(queue.judgedByAge());
    const std::string small = message('s', 30);
    queue.beginSample({110, 1000, 2000, 0, 0, 0, 1.0});
    queue.push(small.data(), small.size(), 110);
    queue.beginSample({110, 1000, 2000, 0, 0, 0, 1.0});
    queue.push(m.data(), m.size(), 110);
    EXPECT_EQ(queue.dropStale(120), 1u) << "the large one";
    EXPECT_EQ(queue.waitingSamples(), 2u) << "the one going out, the small one";
    conn.room = 1000;
    sendTo(queue, conn, 210);
    EXPECT_EQ(conn.received, m + small);
    queue.beginSample({300, 300, 400, 0, 0, 0, 1.0});
    queue.push(m.data(), m.size(), 300);
    EXPECT_FALSE(queue.judgedByAge()) << "it took everything";
}

// Messages a sample adds while it is going out (an export that sends as it
// builds) share its times, a sample cut short is counted once, and no more
// of it is taken.
TEST(CollectorQueueTest, ASampleGoingOutKeepsItsTimesAndIsCountedOnceWhenCut) {
    CollectorQueue queue(100000, 100);
    FakeConnection conn;
    const std::string m = message('m', 100);
    queue.beginSample({0, 0, 10, 0, 0, 0, 0});
    queue.push(m.data(), m.size(), 0);
    queue.push(m.data(), m.size(), 0);
    conn.room = 50;
    sendTo(queue, conn, 10);
    EXPECT_TRUE(queue.push(m.data(), m.size(), 60));
    EXPECT_EQ(queue.nextStaleAt(), 110) << "for the later message too";
    EXPECT_EQ(queue.dropStale(110), 1u);
    EXPECT_EQ(queue.messages(), 1u) << "its begun message";
    EXPECT_TRUE(queue.sampleLost());
    EXPECT_FALSE(queue.push(m.data(), m.size(), 120)) << "the rest of it is not taken";
    EXPECT_EQ(queue.dropStale(300), 0u) << "counted already";
    EXPECT_EQ(queue.messages(), 1u);
    queue.countDropped(300, 1);
    EXPECT_EQ(queue.takeDroppedRun(), 1u);
    EXPECT_EQ(queue.incompleteInLastRun(), 1u);
}

TEST(CollectorQueueTest, AtTheStopOnlyTheSampleGoingOutIsKept) {
    ThreeSamples q;
    EXPECT_EQ(q.queue.dropUnbegun(), 4u) << "the template message too: the connection ends";
    EXPECT_TRUE(q.queue.sampleInProgress());
    q.conn.room = 300;
    sendTo(q.queue, q.conn, 30);
    EXPECT_EQ(q.conn.received, q.a1 + q.a2.substr(0, 150)) << "the rest of the sample follows its first message";
    EXPECT_TRUE(q.queue.sampleInProgress());
    // Its rest given up: only the begun message is finished.
    q.queue.push(q.c1.data(), q.c1.size(), 40);
    EXPECT_EQ(q.queue.dropAllButBegunMessage(), 1u);
    q.conn.room = 10000;
    sendTo(q.queue, q.conn, 40);
    EXPECT_EQ(q.conn.received, q.a1 + q.a2);
    EXPECT_FALSE(q.queue.sampleInProgress());

    // Nothing begun: everything goes.
    CollectorQueue fresh;
    fresh.beginSample(0, 0);
    fresh.push(q.b1.data(), q.b1.size(), 0);
    EXPECT_EQ(fresh.dropUnbegun(), 1u);
    EXPECT_TRUE(fresh.empty());
}

// Room for a new sample is made from the oldest samples not begun, then
// from the rest of the one going out; a sample larger than the bound keeps
// what fits, and never costs the samples before it.
TEST(CollectorQueueTest, TheBoundTakesTheOldestSamplesAndALargerOneKeepsWhatFits) {
    CollectorQueue queue(1000, 100);
    FakeConnection conn;
    const std::string m = message('m', 200);
    // A sample of `messages` messages of 200 bytes; false when one did not fit.
    auto sample = [&](int messages) {
        queue.beginSample({0, 0, 0, 0, 0, 200u * messages, 0});
        for (int i = 0; i < messages; ++i) {
            if (!queue.makeRoom(m.size()).second) return false;
            queue.push(m.data(), m.size(), 0);
        }
        return true;
    };
    EXPECT_TRUE(sample(2));  // the first, going out
    conn.room = 100;
    sendTo(queue, conn, 0);
    EXPECT_TRUE(sample(1));
    EXPECT_TRUE(sample(1));
    EXPECT_TRUE(sample(1));  // 900 bytes queued
    EXPECT_EQ(queue.makeRoom(300), std::make_pair(1u, true)) << "the second sample goes";
    EXPECT_EQ(queue.waitingSamples(), 3u);
    EXPECT_EQ(queue.makeRoom(600), std::make_pair(2u, true)) << "the third, then the rest of the first";
    EXPECT_EQ(queue.messages(), 2u) << "the first's begun message, the current one";

    // A sample of 1200 bytes: what fits stays, and so do the samples before it.
    EXPECT_FALSE(sample(6));
    EXPECT_TRUE(queue.abandonSample()) << "it has part of it queued";
    EXPECT_TRUE(queue.sampleLost());
    EXPECT_FALSE(queue.push(m.data(), m.size(), 0));
    EXPECT_EQ(queue.messages(), 5u);
    conn.room = 10000;
    sendTo(queue, conn, 1);
    EXPECT_EQ(conn.received.size(), 200u + 200u + 3 * 200u);

    // The bound follows the round the average pace held, up to its ceiling.
    queue.beginSample({0, 0, 0, 0, 2000, 0, 0});
    EXPECT_EQ(queue.limitBytes(), 2500u);
    queue.beginSample({0, 0, 0, 0, 100000, 0, 0});
    EXPECT_EQ(queue.limitBytes(), 1000u * CollectorQueue::CEILING_FACTOR);
    queue.beginSample({0, 0, 0, 0, 10, 0, 0});
    EXPECT_EQ(queue.limitBytes(), 1000u);
}

TEST(CollectorQueueTest, ARunOfDropsIsCountedOnceAndEndsOnceTheCollectorHasCaughtUp) {
    ThreeSamples q;
    EXPECT_FALSE(q.queue.behind());
    EXPECT_TRUE(q.queue.countDropped(100)) << "the first drop begins the run";
    EXPECT_TRUE(q.queue.behind());
    EXPECT_FALSE(q.queue.countDropped(150, 2));
    EXPECT_FALSE(q.queue.countDropped(160, 0));
    EXPECT_EQ(q.queue.endDroppedRun(1000), 0u) << "not while bytes wait";

    q.conn.room = 10000;
    sendTo(q.queue, q.conn, 200);
    EXPECT_EQ(q.queue.endDroppedRun(249), 0u) << "a drop within the stale limit";
    EXPECT_EQ(q.queue.endDroppedRun(250), 3u);
    EXPECT_FALSE(q.queue.behind());
    EXPECT_EQ(q.queue.endDroppedRun(1000), 0u);
    EXPECT_TRUE(q.queue.countDropped(1000)) << "a new run";

    // A run ends whatever the queue holds when the stop or a lost connection ends it.
    q.queue.push(q.b1.data(), q.b1.size(), 1000);
    EXPECT_EQ(q.queue.takeDroppedRun(), 1u);
    EXPECT_EQ(q.queue.takeDroppedRun(), 0u);
}

// A sample the collector misses because its connection is down is counted
// once, whether it was queued when the connection went or came after.
TEST(CollectorQueueTest, SamplesMissedWithTheConnectionAreCountedOnce) {
    ThreeSamples q;
    EXPECT_EQ(q.queue.dropAll(), 3u) << "every sample queued";
    EXPECT_FALSE(q.queue.missSample()) << "the current one was among them";
    EXPECT_FALSE(q.queue.push(q.c1.data(), q.c1.size(), 60));
    q.queue.missSamples(3);
    q.queue.clear();
    q.queue.beginSample(100, 0);
    EXPECT_TRUE(q.queue.missSample());
    EXPECT_FALSE(q.queue.missSample());
    EXPECT_EQ(q.queue.takeMissed(), 4u);
    EXPECT_EQ(q.queue.takeMissed(), 0u);

    // A sample cut or lost already is not counted again with the connection.
    CollectorQueue queue(100000, 100);
    queue.beginSample({0, 0, 0, 0, 0, 0, 0});
    queue.push(q.a1.data(), q.a1.size(), 0);
    queue.push(q.a2.data(), q.a2.size(), 0);
    q.conn.room = 10;
    sendTo(queue, q.conn, 0);
    queue.push(q.b1.data(), q.b1.size(), 0);
    EXPECT_EQ(queue.dropStale(100), 1u);
    EXPECT_EQ(queue.dropAll(), 0u);

    // Of the samples handed to the connection, those its unacknowledged
    // bytes end in are lost with it.
    CollectorQueue handed(100000, 100);
    FakeConnection all;
    all.room = 100000;
    for (char fill : {'x', 'y', 'z'}) {
        handed.beginSample(0, 0);
        const std::string m = message(fill, 100);
        handed.push(m.data(), m.size(), 0);
    }
    sendTo(handed, all, 0);
    EXPECT_EQ(handed.dropAll(150), 2u) << "the last 150 bytes hold the ends of two samples";
}

TEST(CollectorQueueTest, AFullConnectionIsOfferedBytesAgainOnlyOnceItHasRoomOrTheQueueWasEmpty) {
    CollectorQueue queue;
    FakeConnection conn;
    const std::string m = message('m', 100);
    queue.push(m.data(), m.size(), 0);
    EXPECT_FALSE(queue.waitingForRoom());
    conn.room = 40;
    EXPECT_EQ(queue.writeTo(conn.writer(), 1), 40);
    EXPECT_TRUE(queue.waitingForRoom()) << "it took less than it was offered";
    queue.push(m.data(), m.size(), 2);
    EXPECT_TRUE(queue.waitingForRoom()) << "more bytes change nothing";
    queue.roomAgain();
    conn.room = 1000;
    EXPECT_EQ(queue.writeTo(conn.writer(), 3), 160);
    EXPECT_FALSE(queue.waitingForRoom()) << "it took everything";
    conn.room = 0;
    queue.push(m.data(), m.size(), 4);
    EXPECT_EQ(queue.writeTo(conn.writer(), 4), 0);
    EXPECT_TRUE(queue.waitingForRoom());
    conn.room = 1000;
    queue.writeTo(conn.writer(), 5);
    EXPECT_EQ(queue.messages(), 1u) << "not offered while it waits for room";
    queue.roomAgain();
    queue.writeTo(conn.writer(), 6);
    EXPECT_TRUE(queue.empty());
    conn.room = 0;
    queue.push(m.data(), m.size(), 7);
    queue.writeTo(conn.writer(), 7);
    queue.dropAll();
    queue.clear();
    queue.push(m.data(), m.size(), 8);
    EXPECT_FALSE(queue.waitingForRoom()) << "a new connection";
}

// The average pace: what each sensor sent over the last minute, per time
// (its samples times its period, or their real interval, or the whole minute
// for a sensor heard from for less); a sample begins once those before it
// are taken at that rate.
TEST(AveragePaceClockTest, TheAverageRateIsWhatEachSensorSentOverTheLastMinute) {
    constexpr int64_t kSecond = 1000000;
    AveragePaceClock clock;
    // 1000 bytes a second from one sensor, 3000 every 3 s from another.
    for (int64_t t = 0; t <= 120; ++t) {
        clock.add(t * kSecond, 1, 1000, kSecond);
        if (t % 3 == 0) clock.add(t * kSecond, 2, 3000, 3 * kSecond);
    }
    EXPECT_NEAR(clock.bytesPerSecond(), 2000, 1);
    // A sensor heard from only now counts as spread over the minute.
    clock.add(120 * kSecond, 3, 6000, kSecond);
    EXPECT_NEAR(clock.bytesPerSecond(), 2100, 1);
    // A sensor answering every 2 s at period 1 counts at its interval; one
    // that stopped a minute ago no longer counts.
    AveragePaceClock late;
    for (int64_t t = 0; t <= 120; t += 2) late.add(t * kSecond, 1, 1000, kSecond);
    EXPECT_NEAR(late.bytesPerSecond(), 500, 1);
    late.add(181 * kSecond, 2, 600, kSecond);
    EXPECT_NEAR(late.bytesPerSecond(), 10, 0.1);
}

TEST(AveragePaceClockTest, ASampleCanBeginOnceThoseBeforeItAreTakenAtThatRate) {
    constexpr int64_t kSecond = 1000000;
    AveragePaceClock clock;
    // Two minutes of 1000 bytes a second: what came in the first (taken as
    // spread over the minute) is long taken.
    for (int64_t t = 0; t < 120; ++t) clock.add(t * kSecond, 1, 1000, kSecond);
    const AveragePaceClock::Times a = clock.add(120 * kSecond, 1, 1000, kSecond);
    EXPECT_EQ(a.arrivedAt, 120 * kSecond);
    EXPECT_EQ(a.canBeginAt, 120 * kSecond) << "the samples before it are taken already";
    EXPECT_NEAR(a.finishedAt, 121 * kSecond, 1000);
    // A large one at the same moment: 6000 bytes in all at 1000 + 5000 / 60 a second.
    const AveragePaceClock::Times b = clock.add(120 * kSecond, 2, 5000, kSecond);
    const double rate = 1000 + 5000 / 60.0;
    EXPECT_NEAR(b.averageRate * kSecond, rate, 0.1);
    EXPECT_NEAR(b.canBeginAt, 120 * kSecond + 1000 / rate * kSecond, 1000);
    EXPECT_NEAR(b.finishedAt, 120 * kSecond + 6000 / rate * kSecond, 1000);
    EXPECT_EQ(b.roundBytes, 6000u) << "the largest round";
    EXPECT_EQ(b.bytes, 5000u);
    // The round is remembered for a minute.
    EXPECT_EQ(clock.add(160 * kSecond, 1, 1000, kSecond).roundBytes, 6000u);
    EXPECT_LT(clock.add(181 * kSecond, 1, 1000, kSecond).roundBytes, 2000u);
}

TEST(CollectorQueueTest, AStallIsTimeWithoutProgressWhileBytesWait) {
    CollectorQueue queue;
    FakeConnection conn;
    EXPECT_FALSE(queue.stalled(1000000, 10));
    const std::string m = message('m', 100);
    queue.push(m.data(), m.size(), 100);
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
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.stalled(1000000, 10));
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
// a sample may wait: the samples queued behind the one it has begun go, and
// the rest of that one after its begun message, so that once it reads again
// it gets that message and then a fresh sample, not the stale ones; the
// lines count what it lost and what it got in part.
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
    EXPECT_EQ(ctrl->getCollectorQueue(0).messages(), 1u) << "only its begun message";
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
    // The begun one, cut after its begun message, and the fresh one.
    const std::map<uint32_t, size_t> got = decode(0, 0).recordsByExportTime();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LT(got.at(kExportTime), 60000u);
    EXPECT_EQ(got.at(kExportTime + kStale), 60000u);
    EXPECT_EQ(countContaining(log, esInfo, name + " has caught up: " + SensorCtrl::droppedRunText(kStale, 1)),
              1u);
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

namespace {

std::string logText(const CapturingLogger& log) {
    std::string text;
    for (const CapturingLogger::Line& l : log.lines()) text += l.text + "\n";
    return text;
}

// The samples the collector lines count as lost: the number before " samples" in each.
uint32_t samplesCounted(const CapturingLogger& log) {
    uint32_t total = 0;
    for (const CapturingLogger::Line& l : log.lines()) {
        if (l.text.find("Collector at ") == std::string::npos) continue;
        const size_t at = l.text.find(" samples");
        if (at == std::string::npos) continue;
        const size_t from = l.text.find_last_of(' ', at - 1) + 1;
        total += static_cast<uint32_t>(std::stoul(l.text.substr(from, at - from)));
    }
    return total;
}

}  // namespace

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
