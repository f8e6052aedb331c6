// quorind in blaster mode against a loopback collector: exactly the limit's
// number of data messages after the templates, then nothing more; the first
// records are the known vectors, and independent decoders read the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/IpfixDecoders.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"

namespace {

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr size_t kLimit = 5;
// The sensor threads' logical clock in blaster mode starts here, in seconds.
constexpr uint32_t kClockStart = 946681200;

uint64_t beValue(const std::string& field) {
    uint64_t value = 0;
    for (unsigned char c : field) value = (value << 8) | c;
    return value;
}

// The values a0 to a9 of a metric blaster record (a7 as its bits).
std::vector<uint64_t> blastValues(const IpfixRecord& r) {
    std::vector<uint64_t> values;
    for (size_t i = 4; i < 14; ++i) values.push_back(beValue(r.raw(i)));
    return values;
}

void expectMetricVectors(const std::vector<IpfixRecord>& first) {
    ASSERT_EQ(first.size(), 20u);
    for (size_t i = 0; i < first.size(); ++i) {
        const std::string number = std::to_string(i);
        EXPECT_EQ(first[i].str(2), "B" + std::string(4 - number.size(), '0') + number);
    }
    EXPECT_EQ(blastValues(first[0]), (std::vector<uint64_t>{1, 2, 3, 5, 7, 153, 12, 0x3fc147ae, 6, 2}));
    const std::vector<uint64_t> b1 = blastValues(first[1]);
    EXPECT_EQ(std::vector<uint64_t>(b1.begin(), b1.begin() + 7), (std::vector<uint64_t>{3, 11, 5, 231, 265, 238, 95}));
    EXPECT_EQ(b1[8], 83u);
    EXPECT_EQ(b1[9], 1u);
}

void expectTopProcVectors(const std::vector<IpfixRecord>& first) {
    ASSERT_EQ(first.size(), 1u);
    const std::string& report = first[0].raw(3);
    ASSERT_EQ(report.size(), 280u);
    std::vector<std::string> names;
    std::vector<uint64_t> shares;
    for (size_t at = 0; at < report.size(); at += 28) {
        names.push_back(nulPaddedString(report.substr(at, 16)));
        shares.push_back(beU16(report, at + 20));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"proc01", "proc04", "proc07", "proc00", "proc03", "proc06", "proc02",
                                               "proc08", "proc05", "(void)"}));
    EXPECT_EQ(shares, (std::vector<uint64_t>{172, 172, 172, 86, 86, 86, 77, 74, 69, 0}));
}

struct BlasterCase {
    const char* name;
    const char* type;            // blastertype
    uint16_t element;            // an element only this sensor's template has
    uint32_t clockStep;          // seconds per sample on the logical clock
    std::function<void(const std::vector<IpfixRecord>&)> expectFirst;
};

class BlasterModeEndToEnd : public ::testing::TestWithParam<BlasterCase> {};

TEST_P(BlasterModeEndToEnd, LimitedStreamOfKnownRecords) {
    const BlasterCase& c = GetParam();
    TempDir dir("kelvo-blaster-e2e");
    ASSERT_TRUE(dir.ok());
    TestCollector collector;
    std::string error;
    ASSERT_TRUE(collector.start(&error)) << error;

    QuorindProcess daemon(KELVO_BINARY_DIR "/quorind", dir.path());
    // The sensors list must be ignored in blaster mode.
    ASSERT_TRUE(daemon.writeConfig(quorindConfig(collector.port(), dir.path(), sensorList({{"Load", 1}}),
                                                 std::string("hostname = \"blaster-e2e-node\"\nblaster = { blastertype = \"") +
                                                     c.type + "\" blasterperiod = 1000 }\n")));
    daemon.setEnvironment("KELVO_BLASTER_MAXCOUNTER", std::to_string(kLimit));
    ASSERT_TRUE(daemon.start()) << daemon.startError();

    // One template message, then one data message per poll up to the limit.
    const bool all = collector.waitForMessages(kLimit + 1, seconds(20));
    const bool logged = daemon.waitForLog("blaster generated " + std::to_string(kLimit) + " data sets", seconds(10));
    // The sensor is polled on and on; nothing more may be sent.
    std::this_thread::sleep_for(milliseconds(300));
    const size_t messages = collector.totalMessageCount();
    const int exitCode = daemon.stop();
    collector.stop();
    ASSERT_TRUE(all) << collector.totalMessageCount() << " messages\n" << daemon.log() << daemon.err();
    EXPECT_TRUE(logged) << daemon.log();
    EXPECT_EQ(messages, kLimit + 1);
    EXPECT_EQ(exitCode, 0) << daemon.log() << daemon.err();
    EXPECT_NE(daemon.log().find("Blaster mode - all other sensors are disabled!"), std::string::npos);

    // The start connects every collector again in blocking mode, so the
    // asynchronous connection before it may have come and gone unused.
    std::string stream;
    size_t carrying = 0;
    for (const std::string& bytes : collector.connectionBytes())
        if (!bytes.empty()) {
            stream = bytes;
            ++carrying;
        }
    ASSERT_EQ(carrying, 1u);
    IpfixStreamChecker checker;
    const IpfixConnection conn = checker.check(stream);
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_EQ(conn.templates.size(), 2u);  // metadata and the sensor's metrics: no other sensor ran
    const IpfixTemplate* metrics = nullptr;
    for (const auto& t : conn.templates)
        if (t.second.fieldIndex(c.element) >= 0) metrics = &t.second;
    ASSERT_NE(metrics, nullptr);
    EXPECT_EQ(conn.dataMessageCount(metrics->id), kLimit);

    size_t dataMessage = 0;
    for (const IpfixMessage& m : conn.messages) {
        if (m.hasTemplateSet()) continue;
        EXPECT_EQ(m.exportTime, kClockStart + (dataMessage + 1) * c.clockStep) << "message " << dataMessage;
        if (dataMessage == 0)
            for (const IpfixSet& s : m.sets)
                if (s.isDataSet()) c.expectFirst(s.records);
        ++dataMessage;
    }
    for (const IpfixRecord& r : conn.recordsOf(metrics->id)) {
        ASSERT_EQ(r.str(0), "blaster-e2e-node");
        ASSERT_EQ(r.str(1), "Blaster");
    }

    for (const DecodeVerdict& verdict : decodeWithBothDecoders(stream))
        EXPECT_TRUE(verdict.ok) << verdict.describe();
}

INSTANTIATE_TEST_SUITE_P(Types, BlasterModeEndToEnd,
                         ::testing::Values(BlasterCase{"metric", "metric", 300, 1, expectMetricVectors},
                                           BlasterCase{"top_proc", "top-proc", 10010, 10, expectTopProcVectors}),
                         [](const ::testing::TestParamInfo<BlasterCase>& p) { return std::string(p.param.name); });

}  // namespace
