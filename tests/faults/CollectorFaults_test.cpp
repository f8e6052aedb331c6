// The real quorind against loopback collectors that fail the ways collectors
// do: go away and come back, stop reading, read slowly or stay down beside a
// live one, and a daemon that gets a burst of reloads and a stop while a
// collector does not read.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/ProcessProbes.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/TextSearch.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::IpfixConnection;
using testsupport::IpfixMessage;
using testsupport::countOf;
using testsupport::QuorindProcess;
using testsupport::TempDir;
using testsupport::TestCollector;
using testsupport::waitUntil;

const std::string QUORIND = KELVO_BINARY_DIR "/quorind";
const std::string COLLECTOR_HOST = "127.0.0.1";

#if defined(__SANITIZE_ADDRESS__)
// Freed memory sits in the sanitizer's quarantine: resident memory says
// nothing about leaks there.
constexpr bool RESIDENT_MEMORY_MEANINGFUL = false;
#else
constexpr bool RESIDENT_MEMORY_MEANINGFUL = true;
#endif

// The lines that report a collector that cannot be reached.
size_t connectErrorLines(const std::string& log) {
    return countOf(log, "Failed to connect to collector at ") + countOf(log, "Error on socket to ");
}

IpfixConnection decode(const std::string& bytes) {
    testsupport::IpfixStreamChecker::Options options;
    options.allowPartialTail = true;
    testsupport::IpfixStreamChecker checker(options);
    return checker.check(bytes);
}

// A data message carries no template set; its data set holds the records.
size_t dataMessages(const IpfixConnection& conn) {
    return static_cast<size_t>(std::count_if(conn.messages.begin(), conn.messages.end(),
                                             [](const IpfixMessage& m) { return !m.hasTemplateSet(); }));
}

// The first `count` whole messages of a stream (all when it holds fewer).
IpfixConnection decodeFirst(const std::string& bytes, size_t count) {
    size_t end = 0;
    for (size_t i = 0; i < count && end + testsupport::kIpfixHeaderLen <= bytes.size(); ++i) {
        const size_t length = testsupport::beU16(bytes, end + 2);
        if (length < testsupport::kIpfixHeaderLen || end + length > bytes.size()) break;
        end += length;
    }
    return decode(bytes.substr(0, end));
}

// /proc/diskstats of a node with `disks` busy disks, 208 bytes of records
// each per poll. Twenty thousand give 4 MiB a second, more than a loopback
// connection's send buffer holds, so a send blocks as soon as the collector
// stops reading (before the kernel's own time-out gives up on the peer).
std::string manyDisks(int disks) {
    std::string text;
    char line[128];
    for (int i = 0; i < disks; ++i) {
        std::snprintf(line, sizeof line, "   8 %5d d%05d 10 1 80 4 20 2 160 8 0 12 12 0 0 0 0\n", i, i);
        text += line;
    }
    return text;
}

class CollectorFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    static std::string collectorBlock(uint16_t port) {
        return "{ host = \"" + COLLECTOR_HOST + "\" port = \"" + std::to_string(port) + "\" }";
    }

    // The daemon exporting to `collectors` (the value of the key).
    void writeConfig(const std::string& collectors, const std::string& sensors, const std::string& extra = "") {
        // A later statement of a key replaces the earlier one.
        ASSERT_TRUE(daemon.writeConfig(
            testsupport::quorindConfig(0, dir.path(), sensors, "collectors = " + collectors + "\n" + extra)));
    }

    // Starts quorind; skips the test when the mounts it needs are refused here.
    void startDaemon(const QuorindProcess::Mounts& mounts = {}) {
        bool started = daemon.start({"-C", daemon.configPath()}, mounts);
        if (!started && daemon.isolationRefused()) GTEST_SKIP() << daemon.startError();
        ASSERT_TRUE(started) << daemon.startError();
    }

    // The big /proc/diskstats, mounted over the real one.
    QuorindProcess::Mounts manyDisksMount() {
        const std::string fixture = dir.file("diskstats");
        EXPECT_TRUE(testsupport::writeFile(fixture, manyDisks(20000)));
        return {{fixture, "/proc/diskstats"}};
    }

    std::string log() const { return daemon.log(); }

    bool waitForDataOn(TestCollector& c, size_t index, size_t messages, std::chrono::milliseconds timeout) {
        return waitUntil([&] { return dataMessages(decode(c.bytes(index))) >= messages; }, timeout, 20ms);
    }

    // Waits until the daemon has made `attempts` more connect attempts: each
    // opens a fresh socket, which stays until the next attempt (a period or more).
    bool waitForConnectAttempts(size_t attempts, std::chrono::milliseconds timeout) {
        std::set<unsigned long> seen = faults::socketInodes(daemon.pid());
        size_t fresh = 0;
        return waitUntil(
            [&] {
                for (unsigned long inode : faults::socketInodes(daemon.pid())) fresh += seen.insert(inode).second;
                return fresh >= attempts;
            },
            timeout, 20ms);
    }

    void expectCleanStop() {
        EXPECT_EQ(daemon.stop(SIGTERM, 10s), 0) << log();
        EXPECT_NE(log().find("Main: Sensor main stopped"), std::string::npos) << log();
    }

    TempDir dir{"kelvo-faults"};
    QuorindProcess daemon{QUORIND, dir.path()};
};

// Failed connect attempts, one a period, that must leave no further error line.
constexpr size_t kOutageAttempts = 5;
constexpr size_t kDownAttempts = 3;

const char* const SMALL_SENSORS =
    "{ name = \"Load\" period = 1 }, { name = \"Memory\" period = 1 }, { name = \"CPU\" period = 1 }";

TEST_F(CollectorFaults, OutageAndReturnLogOnceResendTemplatesAndKeepMemoryFlat) {
    TestCollector collector;
    ASSERT_TRUE(collector.start());
    writeConfig(collectorBlock(collector.port()), SMALL_SENSORS);
    startDaemon();
    ASSERT_TRUE(waitForDataOn(collector, 0, 6, 10s)) << log();

    const long residentBefore = faults::residentKiB(daemon.pid());
    const size_t logBefore = log().size();
    ASSERT_TRUE(collector.stopListening());
    collector.resetAllConnections();
    // Several periods of failed sends and connects.
    ASSERT_TRUE(waitUntil([&] { return connectErrorLines(log().substr(logBefore)) >= 1; }, 5s, 20ms)) << log();
    ASSERT_TRUE(waitForConnectAttempts(kOutageAttempts, 20s)) << log();
    const long residentAfter = faults::residentKiB(daemon.pid());
    const std::string outageLog = log().substr(logBefore);
    EXPECT_EQ(connectErrorLines(outageLog), 1u) << outageLog;

    const auto back = Clock::now();
    ASSERT_TRUE(collector.listenAgain());
    // One period (1 s) plus one second, and one more for a loaded test machine.
    ASSERT_TRUE(collector.waitForConnections(2, 3s)) << log();
    const size_t reconnected = collector.connectionCount() - 1;
    ASSERT_TRUE(waitForDataOn(collector, reconnected, 1, 3s)) << log();
    const auto dataAgain = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
    EXPECT_LE(dataAgain, 3000ms);

    IpfixConnection again = decode(collector.bytes(reconnected));
    ASSERT_FALSE(again.messages.empty());
    EXPECT_TRUE(again.messages.front().hasTemplateSet());
    testsupport::IpfixStreamChecker checker;  // every data set's template came first
    checker.check(collector.bytes(reconnected).substr(0, again.messages.back().offset + again.messages.back().length));
    EXPECT_TRUE(checker.ok()) << checker.errorText();

    if (RESIDENT_MEMORY_MEANINGFUL) {
        ASSERT_GT(residentBefore, 0);
        EXPECT_LE(residentAfter - residentBefore, 256) << "KiB before " << residentBefore << ", after " << residentAfter;
    }
    expectCleanStop();
}

TEST_F(CollectorFaults, CollectorThatStopsReadingIsLeftAfterTheSocketTimeoutAndServedWhenItReadsAgain) {
    TestCollector collector;
    collector.setReceiveBufferSize(4096);
    ASSERT_TRUE(collector.start());
    writeConfig(collectorBlock(collector.port()), "{ name = \"Diskstat\" period = 1 }, { name = \"Load\" period = 1 }",
                "sensortcptimeout = 2\n");
    startDaemon(manyDisksMount());
    ASSERT_TRUE(collector.waitForMessagesOn(0, 20, 10s)) << log();

    collector.stopReading();
    const std::string failure = "Sending to " + COLLECTOR_HOST + " failed. Reconnecting!";
    // Within the socket time-out of 2 s of the blocked send (and a margin).
    ASSERT_TRUE(daemon.waitForLog(failure, 20s)) << log();

    collector.resumeReading();
    // A later connection starts with the templates and carries data again.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (size_t i = 1; i < collector.connectionCount(); ++i) {
                IpfixConnection conn = decodeFirst(collector.bytes(i), 4);
                if (conn.messages.size() == 4 && dataMessages(conn) >= 2 && conn.messages.front().hasTemplateSet())
                    return true;
            }
            return false;
        },
        15s, 20ms))
        << log();
    expectCleanStop();
}

// The parameter: whether the down collector comes first in the configuration.
class TwoCollectors : public CollectorFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoCollectors, TheLiveOneReceivesEveryMessage) {
    TestCollector live;
    TestCollector down;
    ASSERT_TRUE(live.start());
    ASSERT_TRUE(down.start());
    ASSERT_TRUE(down.stopListening());  // its port refuses connections
    const std::string liveBlock = collectorBlock(live.port());
    const std::string downBlock = collectorBlock(down.port());
    writeConfig(GetParam() ? downBlock + ", " + liveBlock : liveBlock + ", " + downBlock, SMALL_SENSORS);
    startDaemon();
    ASSERT_TRUE(waitForDataOn(live, 0, 12, 12s)) << log();
    expectCleanStop();

    // Each poll of each sensor takes the next sequence number; the live
    // collector must have seen every one from its first message on.
    IpfixConnection conn = decode(live.bytes(0));
    std::set<uint32_t> sequences;
    for (const IpfixMessage& m : conn.messages) sequences.insert(m.sequence);
    ASSERT_FALSE(sequences.empty());
    EXPECT_EQ(*sequences.rbegin() - *sequences.begin() + 1, sequences.size());
    EXPECT_FALSE(conn.partialTail);
    testsupport::IpfixStreamChecker checker;
    checker.check(live.bytes(0));
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    EXPECT_EQ(live.connectionCount(), 1u);
    const std::string text = log();
    // Not one line per failed attempt.
    EXPECT_LE(connectErrorLines(text), 1u) << text;
    EXPECT_EQ(countOf(text, "Reconnecting"), 0u) << text;
}

// A collector that refuses every connection from the start must show in the
// log once: on loopback the refusal arrives only when the connection is checked.
TEST_F(CollectorFaults, ACollectorDownFromTheStartIsLoggedOnce) {
    TestCollector down;
    ASSERT_TRUE(down.start());
    ASSERT_TRUE(down.stopListening());
    writeConfig(collectorBlock(down.port()), SMALL_SENSORS);
    startDaemon();
    EXPECT_TRUE(waitUntil([&] { return connectErrorLines(log()) >= 1; }, 5s, 20ms)) << log();
    EXPECT_TRUE(waitForConnectAttempts(kDownAttempts, 20s)) << log();
    EXPECT_EQ(connectErrorLines(log()), 1u) << log();
    expectCleanStop();
}

// A collector that accepts and closes each connection at once is asked again
// no faster than one that refuses (a connect a second, after a few shorter
// waits), and its outage is told once: neither each connection nor each end
// of one makes a line.
TEST_F(CollectorFaults, ACollectorThatClosesEachConnectionAtOnceIsPacedAndLoggedOnce) {
    TestCollector closer;
    closer.setCloseOnAccept(true);
    ASSERT_TRUE(closer.start());
    writeConfig(collectorBlock(closer.port()), SMALL_SENSORS);
    startDaemon();
    ASSERT_TRUE(closer.waitForConnections(1, 10s)) << log();
    const auto first = Clock::now();
    constexpr size_t kConnections = 7;
    ASSERT_TRUE(closer.waitForConnections(kConnections, 30s)) << log();
    // At least the waits after the quick ends: 0.25, 0.5, then 1 s each (a
    // loaded machine only makes them longer).
    EXPECT_GE(Clock::now() - first, 4500ms) << closer.connectionCount() << " connections\n" << log();
    const std::string text = log();
    EXPECT_LE(countOf(text, "successfully established"), 1u) << text;
    EXPECT_LE(countOf(text, "Error on socket to ") + countOf(text, "Sending to "), 1u) << text;
    EXPECT_LE(countOf(text, "missed"), 1u) << text;
    expectCleanStop();
}

// A collector name with two addresses, the first of which refuses (as a name
// with an IPv6 address does for a collector that listens on IPv4 only): the
// refusal shows only once the connect is under way, and the next attempt must
// go on with the second address instead of the first again.
TEST_F(CollectorFaults, ANameWhoseFirstAddressRefusesIsReachedOnItsNextAddress) {
    TestCollector collector;
    collector.setListenAddress(0x7f000003);  // 127.0.0.3
    ASSERT_TRUE(collector.start());
    const std::string hosts = dir.file("hosts");
    // Both share as long a prefix with the source address, so the resolver keeps this order.
    ASSERT_TRUE(testsupport::writeFile(hosts, "127.0.0.2 collector-pair\n127.0.0.3 collector-pair\n"));
    writeConfig("{ host = \"collector-pair\" port = \"" + std::to_string(collector.port()) + "\" }",
                SMALL_SENSORS);
    startDaemon({{hosts, "/etc/hosts"}});
    EXPECT_TRUE(waitForDataOn(collector, 0, 3, 15s)) << log();
    EXPECT_NE(log().find("Connection to collector-pair (127.0.0.3) successfully established."), std::string::npos)
        << log();
    EXPECT_LE(connectErrorLines(log()), 1u) << log();
    expectCleanStop();
}

INSTANTIATE_TEST_SUITE_P(Order, TwoCollectors, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "DownFirst" : "DownSecond"; });

// A collector that stops reading holds up nothing: the export never blocks in
// a send, a burst of reloads and the stop are carried out, and the stop
// finishes the message it had begun for the collector, reading again: its
// stream holds whole messages only.
TEST_F(CollectorFaults, SighupBurstAndSigtermWhileACollectorDoesNotReadEndCleanly) {
    TestCollector collector;
    collector.setReceiveBufferSize(4096);
    ASSERT_TRUE(collector.start());
    writeConfig(collectorBlock(collector.port()),
                "{ name = \"Diskstat\" period = 1 }, " + std::string(SMALL_SENSORS));
    startDaemon(manyDisksMount());
    ASSERT_TRUE(collector.waitForMessagesOn(0, 20, 10s)) << log();

    collector.stopReading();
    ASSERT_TRUE(daemon.waitForLog(" cannot keep up: its samples are dropped until it catches up", 10s)) << log();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(faults::blockedInSend(daemon.pid())) << "the export waits for the collector";
        std::this_thread::sleep_for(20ms);
    }
    for (int i = 0; i < 200; ++i) {
        daemon.signal(SIGHUP);
        std::this_thread::sleep_for(1ms);
    }
    daemon.signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    collector.resumeReading();
    EXPECT_EQ(daemon.waitExit(10s), 0) << log();

    const std::string text = log();
    EXPECT_NE(text.find("Main: Sensor main stopped"), std::string::npos) << text;
    EXPECT_GE(countOf(text, "Main: updateConfig"), 1u) << "no reload carried out\n" << text;
    for (const char* failure : {"failed", "Reconnecting", "Error on socket", "cut short", "Thread join"})
        EXPECT_EQ(countOf(text, failure), 0u) << failure << "\n" << text;
    // The kernel still drains what it holds through the collector's small
    // window after the daemon exited: allow a loaded machine time for that.
    ASSERT_TRUE(collector.waitFor(
        [](const std::vector<TestCollector::Connection>& c) { return !c.empty() && c[0].peerClosed; }, 20s));
    EXPECT_EQ(collector.connectionCount(), 1u);
    testsupport::IpfixStreamChecker checker;  // whole messages only: none was cut
    checker.check(collector.bytes(0));
    EXPECT_TRUE(checker.ok()) << checker.errorText();
}

// Two collectors, one reading at a quarter of the export's rate: the healthy
// one gets every poll over its one connection, the slow one whole messages
// of its own, and it is named once in the log. What the slow one had not
// acknowledged when the stop closed its connection it never gets: its stream
// may then end inside a message, and a line says a sample was left incomplete.
TEST_F(CollectorFaults, ASlowCollectorBesideAHealthyOneLosesOnlyItsOwnSamples) {
    TestCollector healthy;
    TestCollector slow;
    slow.setReceiveBufferSize(16384);
    slow.setReadRate(256 * 1024);
    ASSERT_TRUE(healthy.start());
    ASSERT_TRUE(slow.start());
    writeConfig(collectorBlock(healthy.port()) + ", " + collectorBlock(slow.port()),
                "{ name = \"Diskstat\" period = 1 }, { name = \"Load\" period = 1 }");
    startDaemon(manyDisksMount());
    const std::string behind =
        "Collector at " + COLLECTOR_HOST + " (" + COLLECTOR_HOST + ") for service " + std::to_string(slow.port()) +
        " cannot keep up";
    ASSERT_TRUE(daemon.waitForLog(behind, 20s)) << log();
    // A few polls more while it stays behind.
    const size_t seen = healthy.messageCount(0);
    ASSERT_TRUE(healthy.waitForMessagesOn(0, seen + 3 * 66, 10s)) << log();
    expectCleanStop();
    slow.setReadRate(0);
    for (TestCollector* c : {&healthy, &slow})
        ASSERT_TRUE(c->waitFor(
            [](const std::vector<TestCollector::Connection>& conns) { return !conns.empty() && !conns[0].open; }, 20s));
    EXPECT_TRUE(healthy.connection(0).peerClosed) << "it had everything acknowledged";

    const std::string text = log();
    EXPECT_EQ(countOf(text, behind), 1u) << text;
    EXPECT_EQ(countOf(text, "cannot keep up"), 1u) << text;
    for (const char* failure : {"Reconnecting", "Error on socket", "cut short"})
        EXPECT_EQ(countOf(text, failure), 0u) << failure << "\n" << text;
    bool slowLeftIncomplete = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        slowLeftIncomplete =
            slowLeftIncomplete || (line.find("for service " + std::to_string(slow.port())) != std::string::npos &&
                                   line.find("left incomplete") != std::string::npos);
    for (TestCollector* c : {&healthy, &slow}) {
        EXPECT_EQ(c->connectionCount(), 1u);
        // Whole messages, templates before their data.
        testsupport::IpfixStreamChecker::Options o;
        o.allowPartialTail = c == &slow && slowLeftIncomplete;
        testsupport::IpfixStreamChecker checker(o);
        checker.check(c->bytes(0));
        EXPECT_TRUE(checker.ok()) << checker.errorText() << "\n" << text;
    }
    // Every poll of every sensor takes the next sequence number: the healthy
    // collector has every one from its first message to its last.
    std::set<uint32_t> sequences;
    for (const IpfixMessage& m : decode(healthy.bytes(0)).messages) sequences.insert(m.sequence);
    ASSERT_FALSE(sequences.empty());
    EXPECT_EQ(*sequences.rbegin() - *sequences.begin() + 1, sequences.size());
    std::set<uint32_t> slowSequences;
    for (const IpfixMessage& m : decode(slow.bytes(0)).messages) slowSequences.insert(m.sequence);
    EXPECT_LT(slowSequences.size(), sequences.size()) << "the slow collector lost samples of its own";
}

}  // namespace
