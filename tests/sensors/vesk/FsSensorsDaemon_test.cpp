// End to end: quorind with the file-system and disk sensors reaches the fake
// counter service through the test build of the relay, and its records decode
// to the values of the scripted replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "ipfix/MetricKey.h"
#include "support/DaemonCapture.h"
#include "support/FakeCounterService.h"
#include "support/FsDaemonRig.h"
#include "support/IpfixDecoders.h"
#include "support/DaemonRecords.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Goes into the daemon's configuration as hostname and is expected back in the exported records.
const char* const NODE_NAME = "fs-e2e-node";

const char* const kFsReply =
    "_response_ begin kavstat fs\n"
    "_kavstat::fs _rc_ 0 _cl_ cl1 _fs_ kvfs1 _d_ 4\n"
    "_r_ _ops_ 11 _b_ 4096 _tw_ 1.5 _qt_ 0.25 _stwpb_ 0.000001 _sqtpb_ 0.000002 _ltwpb_ 0.5 _lqtpb_ 0.75\n"
    "_w_ _ops_ 22 _b_ 8192 _tw_ 2.5 _qt_ 0.5\n"
    "_response_ end\n";
// The second disk has no _w_ line, so its write values have to come out as 0.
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
    // Without a built daemon the test is skipped instead of failed.
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << program;
    FsDaemonRig rig(program, KELVO_VESK_FAKE_DIR, "kelvo-vesk-fs-e2e");
    std::string error;
    ASSERT_TRUE(rig.setUp(error)) << error;
    // The replies are set and the service is started before the daemon, so the first poll already
    // finds its answers.
    FakeCounterService service(rig.counterSocket());
    service.setReply("kavstat fs", kFsReply);
    service.setReply("kavstat ds", kDsReply);
    ASSERT_TRUE(service.start(&error)) << error;

    // Points the daemon at the test build of the relay, which is how its queries reach the fake
    // service.
    const std::string extra = "hostname = \"" + std::string(NODE_NAME) + "\"\nkavstat = \"" +
                              std::string(KAVSTAT_SOCK_PROXY_TEST) + "\"\n";
    ASSERT_TRUE(rig.start(sensorList({{"VeskFilesystem", 1}, {"VeskDisk", 1}}), extra, error)) << error;
    rig.recordsUntil(
        [](FsDaemonRig::BySensor& s) {
            // The counts come first because operator[] would insert an empty entry for a sensor
            // that has not reported yet. Two disk records are awaited since one reply holds two
            // disks.
            return s.count("VeskFilesystem") && s.count("VeskDisk") && s["VeskDisk"].records.size() >= 2;
        },
        30s, 300ms);
    // The daemon is stopped before anything is checked, so its output, exit code and the collected
    // bytes are final. The trace then adds the output and log to each later failure.
    const FsDaemonRig::Stopped stopped = rig.stop();
    SCOPED_TRACE("daemon output:\n" + stopped.output + "\nlog:\n" + rig.daemon.log());
    EXPECT_EQ(stopped.exitCode, 0);
    FsDaemonRig::expectCleanOutput(stopped.output);

    IpfixStreamChecker checker({true, true});
    std::vector<IpfixConnection> conns = checker.checkAll(rig.collector.connectionBytes());
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    // Must hold before conns[0] is used below.
    ASSERT_FALSE(conns.empty());
    std::map<std::string, SensorRecords> bySensor = recordsBySensor(conns[0]);
    // Ends the test here if a sensor is missing; the operator[] calls below would otherwise create
    // an empty entry and read from it.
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
    // Times arrive in seconds and leave multiplied by a million: _tw_ 1.5 becomes 1500000, and the
    // smallest one here, _stwpb_ 0.000001, still comes out as 1.
    EXPECT_EQ(fs.value(0, 13335), 1500000u);
    EXPECT_EQ(fs.value(0, 13337), 1u);
    EXPECT_EQ(fs.value(0, 13340), 750000u);
    EXPECT_EQ(fs.value(0, 13342), 8192u);
    EXPECT_EQ(fs.value(0, 13344), 500000u);

    const SensorRecords& ds = bySensor["VeskDisk"];
    ASSERT_GE(ds.records.size(), 2u);
    EXPECT_EQ(ds.text(0, 13301), "tarq1");
    EXPECT_EQ(ds.text(1, 13301), "tarq2");
    // The disk name is chained after cluster and file system, so the two disks of one file system
    // get separate keys.
    EXPECT_EQ(ds.key(0).metricClusterID, keyChain64({"cl1", "kvfs1", "tarq1"}));
    EXPECT_EQ(ds.key(1).sensorID, 5);
    EXPECT_EQ(ds.value(0, 13372), 101u);
    EXPECT_EQ(ds.value(0, 13381), 2048u);
    // The write _tw_ of 0.125 seconds, scaled by a million.
    EXPECT_EQ(ds.value(0, 13382), 125000u);
    EXPECT_EQ(ds.value(1, 13372), 303u);
    // Write operations of tarq2, whose reply has no _w_ line: the field is still sent, with 0.
    EXPECT_EQ(ds.value(1, 13380), 0u);

    rig.expectDecodersAccept();
}

}  // namespace
