// End to end: quorind runs a generic sensor from a meta file in the test's
// directory against the fake proxy, exports its records, and stops the proxy
// when it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ipfix/MetricKey.h"
#include "sensors/GenericTestProxy.h"
#include "sensors/GenericTestSupport.h"
#include "support/CaseName.h"
#include "support/IpfixDecoders.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TextSearch.h"
#include "support/TestCollector.h"
#include "support/WaitUntil.h"
#include "util/FNV1AHash.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

const char* const NODE_NAME = "gen-e2e";

// Records carrying the sensor name `name`, with their template.
std::vector<IpfixRecord> recordsOf(const IpfixConnection& conn, const std::string& name, IpfixTemplate& layout) {
    std::vector<IpfixRecord> found;
    for (const auto& [id, t] : conn.templates) {
        const int sensorField = t.fieldIndex(101);
        if (sensorField < 0) continue;
        for (const IpfixRecord& r : conn.recordsOf(id)) {
            if (r.str(sensorField) != name) continue;
            layout = t;
            found.push_back(r);
        }
    }
    return found;
}

// quorind with one generic sensor "GenDisk" over the fake proxy, whose state
// directory is the test's directory.
class GenericSensorDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
        std::string error;
        ASSERT_TRUE(collector.start(&error)) << error;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(dir.write("GenDisk.cfg", generictest::fixture("GenDisk.cfg")));
    }

    // count sensors (GenDisk, GenDisk2, ...) sharing the one proxy, each
    // with an identifier of its own (70, 71, ...).
    void startDaemon(int period, int count = 1) {
        // The entry's proxy values override the meta file's.
        std::string sensors;
        for (int k = 1; k <= count; ++k) {
            const std::string name = k == 1 ? "GenDisk" : "GenDisk" + std::to_string(k);
            if (k > 1) {
                std::string meta = generictest::fixture("GenDisk.cfg");
                const std::string id = "sensorID = 70\n";
                ASSERT_NE(meta.find(id), std::string::npos);
                meta.replace(meta.find(id), id.size(), "sensorID = " + std::to_string(69 + k) + "\n");
                ASSERT_TRUE(dir.write(name + ".cfg", meta));
            }
            sensors += std::string(k > 1 ? ", " : "") + "{ name = \"" + name + "\" period = " +
                       std::to_string(period) + " type = \"generic\" proxyCmd = \"" +
                       generictest::fakeProxyPath() + "\" proxyArgs = \"" + dir.path() + "\" }";
        }
        ASSERT_TRUE(daemon.writeConfig(quorindConfig(collector.port(), dir.path(), sensors,
                                                     "hostname = \"" + std::string(NODE_NAME) + "\"\nmetaCfgdir = \"" +
                                                         dir.path() + "\"\n")));
        ASSERT_TRUE(daemon.start()) << daemon.startError();
    }
    // The GenDisk records the collector holds so far.
    std::vector<IpfixRecord> recordsSoFar(IpfixTemplate& layout) const {
        IpfixStreamChecker::Options options;
        options.allowPartialTail = true;
        IpfixStreamChecker checker(options);
        return recordsOf(checker.check(collector.bytes(0)), "GenDisk", layout);
    }
    // The GenDisk records once there are at least count of them, or the daemon ended (20 s at most).
    std::vector<IpfixRecord> waitForRecords(std::size_t count, IpfixTemplate& layout) {
        std::vector<IpfixRecord> records;
        waitUntil(
            [&] {
                records = recordsSoFar(layout);
                return records.size() >= count || !daemon.running();
            },
            20s, 100ms);
        return records;
    }
    // The whole stream of every connection is sound IPFIX.
    void expectSoundStreams() const {
        IpfixStreamChecker checker;
        checker.checkAll(collector.connectionBytes());
        EXPECT_TRUE(checker.ok()) << checker.errorText();
        for (const DecodeVerdict& verdict : decodeWithBothDecoders(collector.bytes(0)))
            EXPECT_TRUE(verdict.ok) << verdict.describe();
    }

    const std::string program = std::string(KELVO_BINARY_DIR) + "/quorind";
    TestCollector collector;
    TempDir dir{"kelvo-generic-e2e"};
    QuorindProcess daemon{program, dir.path()};
};

TEST_F(GenericSensorDaemon, ExportsTheProxysRecordsAndStopsTheProxy) {
    startDaemon(1);

    // Two polls: the second reply counts 2 in its "reads".
    IpfixTemplate layout;
    std::vector<IpfixRecord> records = waitForRecords(2, layout);
    const std::vector<std::string> starts = testsupport::readLines(dir.file("starts"));
    const int exitCode = daemon.stop();
    SCOPED_TRACE("log:\n" + daemon.log() + "\noutput:\n" + daemon.out() + daemon.err());
    EXPECT_EQ(exitCode, 0);
    ASSERT_GE(records.size(), 2u);

    EXPECT_EQ(records[0].str(layout.fieldIndex(100)), NODE_NAME);
    EXPECT_EQ(records[0].str(layout.fieldIndex(2000)), "sda");
    EXPECT_EQ(records[0].str(layout.fieldIndex(2001)), "1");
    EXPECT_EQ(records[0].u64(layout.fieldIndex(2010)), 1u);
    EXPECT_EQ(records[1].u64(layout.fieldIndex(2010)), 2u);
    EXPECT_EQ(records[0].u32(layout.fieldIndex(2012)), 50u);       // 0.5 in hundredths
    EXPECT_EQ(records[0].u64(layout.fieldIndex(2013)), 1500000u);  // 1.5 in millionths
    MetricKey key;
    ASSERT_EQ(records[0].raw(layout.fieldIndex(106)).size(), sizeof key);
    std::memcpy(&key, records[0].raw(layout.fieldIndex(106)).data(), sizeof key);
    EXPECT_EQ(key.nodeID, FNV1AHash32(NODE_NAME, static_cast<uint32_t>(std::strlen(NODE_NAME))));
    EXPECT_EQ(key.metricClusterID, FNV1AHash32("sda1", 4));
    EXPECT_EQ(key.sensorID, 70);

    // One proxy for the whole run, gone with the daemon.
    ASSERT_EQ(starts.size(), 1u);
    const pid_t proxyPid = static_cast<pid_t>(std::stol(starts[0]));
    EXPECT_TRUE(waitUntil([&] { return processGone(proxyPid); }, 5s, 20ms));

    expectSoundStreams();
}

// A stop that lands while the proxy is still answering a poll: the daemon
// waits for that answer and exports it before it stops the sensor.
TEST_F(GenericSensorDaemon, AStopDuringAPollExportsThatPollsSample) {
    ASSERT_TRUE(dir.write("delay", "2\n"));  // seconds per reply
    startDaemon(3);
    // The second request reached the proxy: its answer is two seconds away.
    ASSERT_TRUE(waitUntil([&] { return testsupport::readLines(dir.file("requests")).size() >= 2; }, 20s, 10ms));
    IpfixTemplate layout;
    ASSERT_EQ(recordsSoFar(layout).size(), 1u) << "the first poll's sample is out";

    const int exitCode = daemon.stop();
    SCOPED_TRACE("log:\n" + daemon.log() + "\noutput:\n" + daemon.out() + daemon.err());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(daemon.log().find("stop limit"), std::string::npos);
    EXPECT_EQ(daemon.log().find("Thread join failed"), std::string::npos) << "the stop ended within its limit";

    const std::vector<IpfixRecord> records = recordsSoFar(layout);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].u64(layout.fieldIndex(2010)), 1u);
    EXPECT_EQ(records[1].u64(layout.fieldIndex(2010)), 2u);
    EXPECT_EQ(testsupport::readLines(dir.file("requests")).size(), 2u) << "no poll after the stop";
    expectSoundStreams();
}

struct SharedProxyStopCase {
    const char* what;
    const char* delay;          // seconds per reply
    std::size_t requestsFirst;  // the stop follows the request that makes this many
    std::size_t lostLines;
};

class SharedProxyStop : public GenericSensorDaemon, public ::testing::WithParamInterface<SharedProxyStopCase> {};

// Four sensors queued behind one slow shared proxy: once the stop has begun
// no request goes to it, so the stop waits only for the answer in flight;
// the sensors whose requests were not sent give no sample and no line. An
// answer in flight that outlasts the stop's wait loses its one sample, with
// one line.
TEST_P(SharedProxyStop, SendsNoRequestAndLosesOnlyTheSampleInFlight) {
    const SharedProxyStopCase& c = GetParam();
    ASSERT_TRUE(dir.write("delay", std::string(c.delay) + "\n"));
    startDaemon(1, 4);
    ASSERT_TRUE(
        waitUntil([&] { return testsupport::readLines(dir.file("requests")).size() >= c.requestsFirst; }, 30s, 10ms));
    const std::size_t before = testsupport::readLines(dir.file("requests")).size();
    const int exitCode = daemon.stop();
    SCOPED_TRACE("log:\n" + daemon.log() + "\noutput:\n" + daemon.out() + daemon.err());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(countOf(daemon.log(), "Executing sensor: GenDisk"), 4u) << "four sensors";
    // One may have gone out while the signal was on its way.
    EXPECT_LE(testsupport::readLines(dir.file("requests")).size(), before + 1) << "requests sent during the stop";
    EXPECT_EQ(countOf(daemon.log(), "did not answer its last poll within the stop limit: its sample is lost"),
              c.lostLines);
    for (const char* line : {"no metrics to report", "No results received"})
        EXPECT_EQ(daemon.log().find(line), std::string::npos) << line;
    if (c.lostLines == 0) {
        EXPECT_EQ(daemon.log().find("Thread join failed"), std::string::npos);
    }
    expectSoundStreams();
}

INSTANTIATE_TEST_SUITE_P(Answers, SharedProxyStop,
                         ::testing::Values(SharedProxyStopCase{"within the stop's wait", "0.8", 4, 0},
                                           SharedProxyStopCase{"outlasting the stop's wait", "3.5", 2, 1}),
                         testsupport::NameFromWhat());

// A shared proxy killed by a signal is a routine event, no proof: it is told
// as its pidfd shows, started again at once, and its sensors pay no watch.
TEST_F(GenericSensorDaemon, ASharedProxyKilledOnceIsRestartedWithoutAWatch) {
    startDaemon(1, 3);
    ASSERT_TRUE(waitUntil([&] { return testsupport::readLines(dir.file("requests")).size() >= 6; }, 20s, 10ms));
    const std::vector<std::string> starts = testsupport::readLines(dir.file("starts"));
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(kill(static_cast<pid_t>(std::stol(starts[0])), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return testsupport::readLines(dir.file("starts")).size() >= 2; }, 20s, 10ms));
    const std::size_t afterRestart = testsupport::readLines(dir.file("requests")).size();
    ASSERT_TRUE(waitUntil(
        [&] { return testsupport::readLines(dir.file("requests")).size() >= afterRestart + 9; }, 20s, 10ms));
    const int exitCode = daemon.stop();
    SCOPED_TRACE("log:\n" + daemon.log() + "\noutput:\n" + daemon.out() + daemon.err());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(testsupport::readLines(dir.file("starts")).size(), 2u);
    EXPECT_NE(daemon.log().find("ended (signal 9 (Killed))"), std::string::npos);
    for (const char* line : {"watched", "out of step", "late block"})
        EXPECT_EQ(daemon.log().find(line), std::string::npos) << line;
    expectSoundStreams();
}

// A proxy that writes a second, late reply after each one is out of step:
// none of its late figures (1000 and up) may reach the collector, and it is
// restarted rather than kept.
TEST_F(GenericSensorDaemon, AProxyOutOfStepIsRestartedAndItsLateRepliesNeverExported) {
    ASSERT_TRUE(dir.write("late", ""));
    startDaemon(1);
    ASSERT_TRUE(waitUntil([&] { return testsupport::readLines(dir.file("starts")).size() >= 2; }, 20s, 50ms))
        << "the proxy was never restarted";
    IpfixTemplate layout;
    waitForRecords(1, layout);
    const int exitCode = daemon.stop();
    SCOPED_TRACE("log:\n" + daemon.log() + "\noutput:\n" + daemon.out() + daemon.err());
    EXPECT_EQ(exitCode, 0);
    // Out of step at every reply, it costs its sensor the polls after the first.
    const std::vector<IpfixRecord> records = recordsSoFar(layout);
    ASSERT_GE(records.size(), 1u);
    for (const IpfixRecord& record : records) EXPECT_LT(record.u64(layout.fieldIndex(2010)), 1000u);
    EXPECT_NE(daemon.log().find("its replies were out of step, so it is restarted"), std::string::npos);
    expectSoundStreams();
}

// A shared proxy that now and then writes a late block and ends: before its
// first catch one poll per sensor may take the late block, after it none,
// and its sensors keep most of their polls, since the price is the lateness
// its proofs showed (the end 20 ms after the block), not more.
TEST_F(GenericSensorDaemon, ARareOffenderPaysOnlyWhatContainingItNeeds) {
    ASSERT_TRUE(dir.write("rare", "10\n"));
    startDaemon(1, 3);
    const bool misbehaved =
        waitUntil([&] { return testsupport::readLines(dir.file("misbehaved")).size() >= 4; }, 60s, 100ms);
    const int exitCode = daemon.stop();
    SCOPED_TRACE("log:\n" + daemon.log() + "\noutput:\n" + daemon.out() + daemon.err());
    ASSERT_TRUE(misbehaved) << "the proxy misbehaved too seldom";
    EXPECT_EQ(exitCode, 0);
    IpfixTemplate layout;
    std::size_t late = 0, all = 0;
    for (const char* name : {"GenDisk", "GenDisk2", "GenDisk3"}) {
        IpfixStreamChecker::Options options;
        options.allowPartialTail = true;
        IpfixStreamChecker checker(options);
        for (const IpfixRecord& record : recordsOf(checker.check(collector.bytes(0)), name, layout)) {
            ++all;
            late += record.u64(layout.fieldIndex(2010)) >= 1000;
        }
    }
    EXPECT_LE(late, 3u) << "a late block taken after the first catch";
    // Four misbehaviours of one in ten replies: about forty requests.
    const std::size_t requests = testsupport::readLines(dir.file("requests")).size();
    EXPECT_GE(all * 10, requests * 7) << all << " polls exported of " << requests << " requests";
    expectSoundStreams();
}

// A proxy reply that carries terminal sequences: the lines that quote it
// show them escaped, so the log cannot act on the terminal that shows it, and
// the rest of the reply is still exported.
TEST_F(GenericSensorDaemon, HostileReplyTextIsEscapedInTheLog) {
    ASSERT_TRUE(dir.write("reply.disks",
                          "_response_ begin\n"
                          "\x1b]0;owned\x07\x1b[2J\\\xc3\xa9\n"
                          "_key_ node:- sensor:- disk:sda part:1\n"
                          "_val_ reads:7 queue:1 load:0.5 busy:1.5\n"
                          "_response_ end\n"));
    startDaemon(1);
    IpfixTemplate layout;
    const std::vector<IpfixRecord> records = waitForRecords(1, layout);
    EXPECT_TRUE(daemon.waitForLog("Unrecognized input line", 10s));
    const int exitCode = daemon.stop();
    const std::string log = daemon.log();
    SCOPED_TRACE("log:\n" + log);
    EXPECT_EQ(exitCode, 0);
    ASSERT_GE(records.size(), 1u);
    EXPECT_EQ(records[0].u64(layout.fieldIndex(2010)), 7u);
    EXPECT_NE(log.find(R"(Unrecognized input line: "\x1b]0;owned\x07\x1b[2J\\\xc3\xa9", ignored.)"), std::string::npos);
    for (char c : log) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(c == '\n' || c == '\t' || (byte >= 0x20 && byte < 0x7f)) << "raw byte " << static_cast<int>(byte);
    }
}

}  // namespace
