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
    CollectorQueue queue(1000, 5000);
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

TEST(CollectorQueueTest, AtTheEndOnlyTheBegunMessageIsKept) {
    CollectorQueue queue(1000, 5000);
    FakeConnection conn;
    const std::string a = message('a', 300), b = message('b', 200);
    queue.push(a.data(), a.size(), 0);
    queue.push(b.data(), b.size(), 0);
    conn.room = 100;
    queue.writeTo(conn.writer(), 1);
    EXPECT_EQ(queue.dropUnbegun(), 1u);
    EXPECT_EQ(queue.bytes(), 200u);
    conn.room = 1000;
    queue.writeTo(conn.writer(), 2);
    EXPECT_EQ(conn.received, a) << "the begun message is finished, the other never starts";

    // Nothing begun: everything goes.
    queue.push(b.data(), b.size(), 3);
    EXPECT_EQ(queue.dropUnbegun(), 1u);
    EXPECT_TRUE(queue.empty());
}

TEST(CollectorQueueTest, AdmissionFollowsTheBacklogAndARunOfDropsIsCountedOnce) {
    CollectorQueue queue(1000, 1500);
    FakeConnection conn;
    const std::string big = message('x', 600);
    queue.decideAdmission();
    EXPECT_TRUE(queue.admits());
    queue.push(big.data(), big.size(), 0);
    queue.push(big.data(), big.size(), 0);
    EXPECT_FALSE(queue.fits(600)) << "past the most it may hold";
    EXPECT_TRUE(queue.fits(300));
    EXPECT_TRUE(queue.admits()) << "decided at the start of the export";

    queue.decideAdmission();
    EXPECT_FALSE(queue.admits());
    EXPECT_FALSE(queue.behind());
    EXPECT_TRUE(queue.countDropped()) << "the first drop begins the run";
    EXPECT_TRUE(queue.behind());
    EXPECT_FALSE(queue.countDropped());
    EXPECT_EQ(queue.endDroppedRun(), 0u) << "not while bytes wait";

    conn.room = 400;
    queue.writeTo(conn.writer(), 1);
    queue.decideAdmission();
    EXPECT_TRUE(queue.admits()) << "800 bytes left, within the backlog bound";
    EXPECT_FALSE(queue.countDropped()) << "still the same run";
    EXPECT_FALSE(queue.admits()) << "a drop ends the admission until the next decision";
    conn.room = 1000;
    queue.writeTo(conn.writer(), 2);
    EXPECT_EQ(queue.endDroppedRun(), 3u);
    EXPECT_FALSE(queue.behind());
    EXPECT_EQ(queue.endDroppedRun(), 0u);
    EXPECT_TRUE(queue.countDropped()) << "a new run";

    // At the stop a run is ended whatever the queue holds.
    queue.push(big.data(), big.size(), 3);
    EXPECT_EQ(queue.takeDroppedRun(), 1u);
    EXPECT_EQ(queue.takeDroppedRun(), 0u);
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

// The samples a collector's stream holds, by export time: their records.
std::map<uint32_t, size_t> recordsBySample(const IpfixConnection& c) {
    std::map<uint32_t, size_t> samples;
    for (const IpfixMessage& m : c.messages)
        if (!m.hasTemplateSet()) samples[m.exportTime] += m.dataRecordCount();
    return samples;
}

std::string collectorName(const TestCollector& c) {
    return "Collector at 127.0.0.1 (127.0.0.1) for service " + std::to_string(c.port());
}

// The second collector reads 64 KiB a second while samples of 180 KB come
// twenty times a second, as the loop exports them: the healthy collector
// gets every sample, the slow one whole samples of those it could take,
// templates first, and one line when it falls behind and one when it has
// caught up, with the count of the samples it lost.
TEST_F(ExportTest, ASlowCollectorLosesWholeSamplesOfItsOwnAndTheOtherGetsEveryOne) {
    prepareCollector = [](size_t i, TestCollector& c) {
        if (i != 1) return;
        c.setReceiveBufferSize(16384);
        c.setReadRate(64 * 1024);
    };
    startExport(2);
    addSensor(tableWithRecordLength(300), {4});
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
    EXPECT_LE(mostQueued, CollectorQueue::BACKLOG_BYTES + 4 * IPFIX_MAX_MESSAGE_LEN);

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
                return recordsBySample(conn)[kExportTime + kSamples] == 600;
            },
            kWait, std::chrono::milliseconds(20));
    };
    ASSERT_TRUE(lastSampleIn(0));
    ASSERT_TRUE(lastSampleIn(1));

    const IpfixConnection healthy = decode(0, 0);
    EXPECT_EQ(healthy.recordsOf(id).size(), 600u * (kSamples + 1));
    std::set<uint32_t> sequences;
    for (const IpfixMessage& m : healthy.messages) sequences.insert(m.sequence);
    EXPECT_EQ(sequences.size(), kSamples + 1u);

    // Whole messages only (the checker refuses a cut one), every sample it
    // has is whole, and the ones it lost are the count logged.
    const IpfixConnection slow = decode(1, 0);
    EXPECT_TRUE(slow.messages.front().hasTemplateSet());
    const std::map<uint32_t, size_t> got = recordsBySample(slow);
    for (const auto& sample : got) EXPECT_EQ(sample.second, 600u) << "sample " << sample.first;
    const size_t lost = kSamples + 1 - got.size();
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(countContaining(log, esInfo, collectorName(*collectors[1]) + " has caught up: " +
                                               std::to_string(lost) + " samples were dropped for it"),
              1u);
    EXPECT_EQ(countContaining(log, esError, "Reconnecting"), 0u);
}

}  // namespace
