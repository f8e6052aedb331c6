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
        EXPECT_EQ(queue.writeTo(conn.writer(), ++now), s.written);
        EXPECT_EQ(queue.messages(), s.messagesLeft);
        EXPECT_EQ(queue.oldestBegun(), s.begun);
    }
    EXPECT_EQ(conn.received, a + b + c);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
}

// Three samples of two messages each (a template message before the second);
// the connection takes part of the first.
struct ThreeSamples {
    // Sample limits: the first and second wait at most 100, the third its own 500.
    ThreeSamples() {
        queue.beginSample(0, 0);
        queue.push(a1.data(), a1.size(), 0);
        queue.push(a2.data(), a2.size(), 0);
        queue.beginSample(10, 0);
        queue.push(t.data(), t.size(), 10, true);
        queue.push(b1.data(), b1.size(), 10);
        queue.beginSample(50, 500);
        queue.push(c1.data(), c1.size(), 50);
        queue.push(c2.data(), c2.size(), 50);
        conn.room = 150;
        queue.writeTo(conn.writer(), 20);
    }
    CollectorQueue queue{100000, 100};
    FakeConnection conn;
    const std::string a1 = message('a', 300), a2 = message('A', 200), t = message('t', 40), b1 = message('b', 100),
                      c1 = message('c', 100), c2 = message('C', 100);
};

TEST(CollectorQueueTest, StaleSamplesGoWholeTheRestOfAStaleOneGoingOutTooButNeverItsBegunMessage) {
    ThreeSamples q;
    EXPECT_TRUE(q.queue.sampleInProgress());
    EXPECT_EQ(q.queue.waitingSamples(), 3u);
    EXPECT_EQ(q.queue.nextStaleAt(), 110) << "the second; the first has its limit from when it began (120)";
    EXPECT_EQ(q.queue.dropStale(109), 0u);
    EXPECT_EQ(q.queue.dropStale(110), 1u) << "the second sample, not its template message";
    EXPECT_EQ(q.queue.messages(), 5u);
    EXPECT_EQ(q.queue.nextStaleAt(), 120);
    EXPECT_EQ(q.queue.dropStale(120), 1u) << "the rest of the sample going out";
    EXPECT_TRUE(q.queue.sampleInProgress()) << "its begun message stays";
    EXPECT_EQ(q.queue.nextStaleAt(), 550);
    EXPECT_EQ(q.queue.dropStale(600), 1u);
    EXPECT_EQ(q.queue.messages(), 2u);
    EXPECT_EQ(q.queue.dropStale(100000), 0u) << "the begun message stays, however old";
    q.conn.room = 10000;
    q.queue.writeTo(q.conn.writer(), 700);
    EXPECT_EQ(q.conn.received, q.a1 + q.t);
    EXPECT_EQ(q.queue.nextStaleAt(), -1);

    // Of the three dropped, one went out in part.
    q.queue.countDropped(700, 3);
    EXPECT_EQ(q.queue.takeDroppedRun(), 3u);
    EXPECT_EQ(q.queue.incompleteInLastRun(), 1u);
}

// Messages a sample adds while it is going out (an export that sends as it
// builds) share the limit it got when it began, and a sample cut short is
// counted once however many of its messages go.
TEST(CollectorQueueTest, ASampleGoingOutKeepsOneLimitAndIsCountedOnceWhenCut) {
    CollectorQueue queue(100000, 100);
    FakeConnection conn;
    const std::string m = message('m', 100);
    queue.beginSample(0, 0);
    queue.push(m.data(), m.size(), 0);
    queue.push(m.data(), m.size(), 0);
    conn.room = 50;
    queue.writeTo(conn.writer(), 10);
    queue.push(m.data(), m.size(), 60);
    EXPECT_EQ(queue.nextStaleAt(), 110) << "from when it began, for the later message too";
    EXPECT_EQ(queue.dropStale(110), 1u);
    EXPECT_EQ(queue.messages(), 1u) << "its begun message";
    queue.push(m.data(), m.size(), 120);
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
    q.queue.writeTo(q.conn.writer(), 30);
    EXPECT_EQ(q.conn.received, q.a1 + q.a2.substr(0, 150)) << "the rest of the sample follows its first message";
    EXPECT_TRUE(q.queue.sampleInProgress());
    // Its rest given up: only the begun message is finished.
    q.queue.push(q.c1.data(), q.c1.size(), 40);
    EXPECT_EQ(q.queue.dropAllButBegunMessage(), 1u);
    q.conn.room = 10000;
    q.queue.writeTo(q.conn.writer(), 40);
    EXPECT_EQ(q.conn.received, q.a1 + q.a2);
    EXPECT_FALSE(q.queue.sampleInProgress());

    // Nothing begun: everything goes.
    CollectorQueue fresh;
    fresh.beginSample(0, 0);
    fresh.push(q.b1.data(), q.b1.size(), 0);
    EXPECT_EQ(fresh.dropUnbegun(), 1u);
    EXPECT_TRUE(fresh.empty());
}

TEST(CollectorQueueTest, ASampleThatOutgrowsTheQueueLeavesWithItsWaitingMessages) {
    // The newest sample not begun: it goes whole, its template message stays.
    ThreeSamples q;
    q.queue.beginSample(60, 0);
    q.queue.push(q.t.data(), q.t.size(), 60, true);
    q.queue.push(q.b1.data(), q.b1.size(), 60);
    EXPECT_FALSE(q.queue.sampleAbandoned());
    EXPECT_FALSE(q.queue.abandonSample());
    EXPECT_TRUE(q.queue.sampleAbandoned());
    EXPECT_EQ(q.queue.messages(), 7u);
    EXPECT_EQ(q.queue.waitingSamples(), 3u);
    q.queue.beginSample(70, 0);
    EXPECT_FALSE(q.queue.sampleAbandoned()) << "a new sample";

    // A sample part of which went out: the rest goes, and the collector has it incomplete.
    CollectorQueue queue;
    FakeConnection conn;
    queue.beginSample(0, 0);
    queue.push(q.a1.data(), q.a1.size(), 0);
    queue.push(q.a2.data(), q.a2.size(), 0);
    conn.room = 100;
    queue.writeTo(conn.writer(), 1);
    EXPECT_TRUE(queue.abandonSample());
    EXPECT_EQ(queue.messages(), 1u) << "the begun message is finished";
    conn.room = 10000;
    queue.writeTo(conn.writer(), 2);
    EXPECT_EQ(conn.received, q.a1);
}

TEST(CollectorQueueTest, AdmissionFollowsTheAgeOfTheSampleGoingOutAndARunOfDropsIsCountedOnce) {
    ThreeSamples q;
    q.queue.decideAdmission(119);
    EXPECT_TRUE(q.queue.admits());
    q.queue.decideAdmission(120);
    EXPECT_FALSE(q.queue.admits()) << "the sample going out began its limit ago";

    EXPECT_FALSE(q.queue.behind());
    EXPECT_TRUE(q.queue.countDropped(100)) << "the first drop begins the run";
    EXPECT_TRUE(q.queue.behind());
    EXPECT_FALSE(q.queue.countDropped(150, 2));
    EXPECT_FALSE(q.queue.countDropped(160, 0));
    EXPECT_EQ(q.queue.endDroppedRun(1000), 0u) << "not while bytes wait";

    q.conn.room = 10000;
    q.queue.writeTo(q.conn.writer(), 200);
    q.queue.decideAdmission(200);
    EXPECT_TRUE(q.queue.admits()) << "nothing is going out";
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

TEST(CollectorQueueTest, AStallIsTimeWithoutProgressWhileBytesWait) {
    CollectorQueue queue;
    FakeConnection conn;
    EXPECT_FALSE(queue.stalled(1000000, 10));
    const std::string m = message('m', 100);
    queue.push(m.data(), m.size(), 100);
    EXPECT_FALSE(queue.stalled(110, 10));
    EXPECT_TRUE(queue.stalled(111, 10));
    conn.room = 50;
    queue.writeTo(conn.writer(), 200);
    EXPECT_FALSE(queue.stalled(210, 10)) << "progress counts from the last byte taken";
    conn.room = 0;
    queue.writeTo(conn.writer(), 300);
    EXPECT_TRUE(queue.stalled(300, 10));

    conn.broken = true;
    EXPECT_EQ(queue.writeTo(conn.writer(), 301), -1);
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
