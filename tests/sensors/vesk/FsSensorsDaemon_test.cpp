// End to end: quorind with the file-system and disk sensors reaches the fake
// counter service through the test build of the relay, and its records decode
// to the values of the scripted replies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "ipfix/MetricKey.h"
#include "support/DaemonCapture.h"
#include "support/FakeCounterService.h"
#include "support/IpfixDecoders.h"
#include "support/DaemonRecords.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const NODE_NAME = "fs-e2e-node";

const char* const kFsReply =
    "_response_ begin kavstat fs\n"
    "_kavstat::fs _rc_ 0 _cl_ cl1 _fs_ kvfs1 _d_ 4\n"
    "_r_ _ops_ 11 _b_ 4096 _tw_ 1.5 _qt_ 0.25 _stwpb_ 0.000001 _sqtpb_ 0.000002 _ltwpb_ 0.5 _lqtpb_ 0.75\n"
    "_w_ _ops_ 22 _b_ 8192 _tw_ 2.5 _qt_ 0.5\n"
    "_response_ end\n";
const char* const kDsReply =
    "_response_ begin kavstat ds\n"
    "_kavstat::ds _rc_ 0 _cl_ cl1 _fs_ kvfs1 _d_ tarq1\n"
    "_r_ _ops_ 101 _b_ 1024\n"
    "_w_ _ops_ 202 _b_ 2048 _tw_ 0.125\n"
    "_kavstat::ds _cl_ cl1 _fs_ kvfs1 _d_ tarq2\n"
    "_r_ _ops_ 303\n"
    "_response_ end\n";

TEST(FsSensorsDaemon, ExportsFilesystemAndDiskRecordsThroughTheRelay) {
    const std::string program = std::string(KELVO_BINARY_DIR) + "/quorind";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
    mkdir(KELVO_VESK_FAKE_DIR, 0755);
    FakeCounterService service(std::string(KELVO_VESK_FAKE_DIR) + "/kavstatSocket");
    service.setReply("kavstat fs", kFsReply);
    service.setReply("kavstat ds", kDsReply);
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;

    TestCollector collector;
    ASSERT_TRUE(collector.start(&error)) << error;
    TempDir dir("kelvo-vesk-fs-e2e");
    ASSERT_TRUE(dir.ok());
    QuorindProcess daemon(program, dir.path());
    const std::string extra = "hostname = \"" + std::string(NODE_NAME) + "\"\nkavstat = \"" +
                              std::string(KAVSTAT_SOCK_PROXY_TEST) + "\"\n";
    ASSERT_TRUE(daemon.writeConfig(
        quorindConfig(collector.port(), dir.path(), sensorList({{"VeskFilesystem", 1}, {"VeskDisk", 1}}), extra)));
    ASSERT_TRUE(daemon.start()) << daemon.startError();

    IpfixStreamChecker::Options options;
    options.allowPartialTail = true;
    std::map<std::string, SensorRecords> bySensor;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && daemon.running()) {
        collector.waitForMessages(collector.totalMessageCount() + 1, 300ms);
        IpfixStreamChecker checker(options);
        bySensor = recordsBySensor(checker.check(collector.bytes(0)));
        if (bySensor.count("VeskFilesystem") && bySensor.count("VeskDisk") && bySensor["VeskDisk"].records.size() >= 2)
            break;
    }
    const int exitCode = daemon.stop();
    const std::string output = daemon.out() + daemon.err();
    SCOPED_TRACE("daemon output:\n" + output + "\nlog:\n" + daemon.log());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(output.find("runtime error"), std::string::npos);

    IpfixStreamChecker checker(options);
    std::vector<IpfixConnection> conns = checker.checkAll(collector.connectionBytes());
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_FALSE(conns.empty());
    bySensor = recordsBySensor(conns[0]);
    ASSERT_TRUE(bySensor.count("VeskFilesystem"));
    ASSERT_TRUE(bySensor.count("VeskDisk"));

    const SensorRecords& fs = bySensor["VeskFilesystem"];
    EXPECT_EQ(fs.text(0, 100), NODE_NAME);
    EXPECT_EQ(fs.text(0, 13004), "cl1");
    EXPECT_EQ(fs.text(0, 13005), "kvfs1");
    EXPECT_EQ(fs.key(0).metricClusterID, keyChain64({"cl1", "kvfs1"}));
    EXPECT_EQ(fs.key(0).sensorID, 6);
    EXPECT_EQ(fs.value(0, 13330), 4u);
    EXPECT_EQ(fs.value(0, 13333), 11u);
    EXPECT_EQ(fs.value(0, 13335), 1500000u);
    EXPECT_EQ(fs.value(0, 13337), 1u);
    EXPECT_EQ(fs.value(0, 13340), 750000u);
    EXPECT_EQ(fs.value(0, 13342), 8192u);
    EXPECT_EQ(fs.value(0, 13344), 500000u);

    const SensorRecords& ds = bySensor["VeskDisk"];
    ASSERT_GE(ds.records.size(), 2u);
    EXPECT_EQ(ds.text(0, 13301), "tarq1");
    EXPECT_EQ(ds.text(1, 13301), "tarq2");
    EXPECT_EQ(ds.key(0).metricClusterID, keyChain64({"cl1", "kvfs1", "tarq1"}));
    EXPECT_EQ(ds.key(1).sensorID, 5);
    EXPECT_EQ(ds.value(0, 13372), 101u);
    EXPECT_EQ(ds.value(0, 13381), 2048u);
    EXPECT_EQ(ds.value(0, 13382), 125000u);
    EXPECT_EQ(ds.value(1, 13372), 303u);
    EXPECT_EQ(ds.value(1, 13380), 0u);

    // The whole messages of the capture decode with both outside decoders.
    const IpfixConnection& conn = conns[0];
    ASSERT_FALSE(conn.messages.empty());
    const std::string whole = wholeMessages(collector.bytes(0), conn);
    for (const DecodeVerdict& verdict : decodeWithBothDecoders(whole))
        EXPECT_TRUE(verdict.ok) << verdict.describe();
}

}  // namespace
