// End to end: quorind (the build that reads the cluster files from the fake
// directory) with the shared-disk and QoS sensors. The shared-disk sensor reads
// its counters through the relay's test build from the fake counter service
// and its disk list through the test build of the cluster-command proxy; the
// QoS sensor reads its file-system list and statistics through the test build
// of the disk-free command proxy. Both proxies run the fake commands. The
// records decode to the values of the scripted replies, with both outside
// decoders, and the daemon stops cleanly without leaving a proxy behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "support/DaemonCapture.h"
#include "support/DaemonRecords.h"
#include "support/FakeCounterService.h"
#include "support/FakeVeskCommands.h"
#include "support/FsDaemonRig.h"
#include "support/IpfixDecoders.h"
#include "support/IpfixStreamChecker.h"
#include "support/ProcessProbe.h"
#include "support/QuorindProcess.h"
#include "support/TestCollector.h"
#include "support/VeskClusterFiles.h"
#include "support/WaitUntil.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

const std::string kFakeDir = KELVO_VESK_FAKE_DIR;
const char* const kNodeName = "tarq-qos-node";
const char* const kClusterName = "qosclu.example";

// Disks tarq1..tarq3 are in the disk list (the fixture of the cluster-command
// proxy: tarq1 fs1/system, tarq2 fs1/data1, tarq3 fs2/system); tarq9 is not.
const char* const kTarqDsReply =
    "_response_ begin kavstat tarq_ds\n"
    "_kavstat::tarq_ds _rc_ 0 _d_ tarq1\n"
    "_r_ _ops_ 10 _b_ 4096 _tw_ 0.25 _qt_ 0.125\n"
    "_w_ _ops_ 20 _b_ 8192 _tw_ 1.5\n"
    "_kavstat::tarq_ds _d_ tarq2\n"
    "_r_ _ops_ 1 _b_ 512\n"
    "_w_ _ops_ 2 _b_ 1024\n"
    "_kavstat::tarq_ds _d_ tarq3\n"
    "_r_ _ops_ 100 _b_ 65536\n"
    "_kavstat::tarq_ds _d_ tarq9\n"
    "_r_ _ops_ 1000 _b_ 1048576\n"
    "_w_ _ops_ 3000 _b_ 2097152\n"
    "_response_ end\n";

// Only the "kavqos:stats:" lines are statistics; the note must not reach the
// parser (a data line of no known header would void the reply).
const char* const kQosNote = "zexlsqos: statistics of the last seconds follow\n";

// Element numbers of the records.
constexpr uint16_t kDiskName = 13301;
constexpr uint16_t kDiskReadOps = 13352;  // read ops, bytes read, total disk and queue waits
constexpr uint16_t kDiskBytesRead = 13353;
constexpr uint16_t kDiskWriteOps = 13360;
constexpr uint16_t kDiskTotWaitWrite = 13362;
constexpr uint16_t kClusterNameElement = 13004;
constexpr uint16_t kFsName = 13005;
constexpr uint16_t kPoolName = 13006;
constexpr uint16_t kFsetName = 13007;
constexpr uint16_t kQosClass = 13011;
constexpr uint16_t kFsSums = 14220;    // read ops, bytes read, write ops, bytes written
constexpr uint16_t kPoolSums = 14224;  // the same four per (pool, file system)
constexpr uint16_t kQosValues = 14850;  // iops, ioql, qsdl, et, MBs, maxIOPS, maxMBS, nNodes

std::vector<uint64_t> valuesFrom(const SensorRecords& records, size_t record, uint16_t first, uint16_t count) {
    std::vector<uint64_t> values;
    for (uint16_t element = first; element < first + count; ++element) values.push_back(records.value(record, element));
    return values;
}

bool holdsAll(std::map<std::string, SensorRecords>& bySensor) {
    return bySensor["VeskTARQDisk"].records.size() >= 4 && bySensor["VeskTARQFS"].records.size() >= 2 &&
           bySensor["VeskTARQPool"].records.size() >= 3 && bySensor["VeskQoS"].records.size() >= 2;
}

// The fake commands, cluster files and counter service in the fake
// directory, a collector, and the daemon with both sensors.
class TarqQosEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(rig.setUp(error)) << error;
        ASSERT_TRUE(commands.ok());
        ASSERT_TRUE(commands.setReplyFromFixture("kavcfgrquery", "kavcfgrquery_tarq_info.reply"));
        // The list names fs1, whose QoS this node manages.
        ASSERT_TRUE(commands.setReplyFromFixture("kavqos", "kavqos_fs_list.reply"));
        ASSERT_TRUE(commands.setReply("zexlsqos", kQosNote + FakeVeskCommands::fixture("zexlsqos.reply")));
        ASSERT_TRUE(clusterFiles.writeClusterName(kClusterName));
        ASSERT_TRUE(clusterFiles.writeNodeData("1:" + std::string(kNodeName) + ":127.0.0.1:quorum-manager"));
        service.setReply("kavstat tarq_ds", kTarqDsReply);
        ASSERT_TRUE(service.start(&error)) << error;
    }

    void startDaemon() {
        const std::string extra = "hostname = \"" + std::string(kNodeName) + "\"\n" +
                                  "kavstat = \"" KAVSTAT_SOCK_PROXY_TEST "\"\n" +
                                  "kavdfcmd = \"" KAVDF_PROXY_TEST "\"\n" +
                                  "kavcmd = \"" KAVCMD_PROXY_TEST "\"\n";
        // A QoS period under the minimum is raised to 10 s; the first poll of
        // each sensor comes at once, and the first QoS poll reads the list at
        // once whatever its random offset, so both sensors report right away.
        std::string error;
        ASSERT_TRUE(rig.start(sensorList({{"VeskTARQDisk", 1}, {"VeskQoS", 2}}), extra, error)) << error;
    }

    // grace: how long the daemon may take before it is killed; every child
    // (the relay and both proxies) gets 5 s more to go.
    FsDaemonRig::Stopped stopDaemon(std::chrono::milliseconds grace = 5s) { return rig.stop("", grace, 5000ms); }

    VeskClusterFiles clusterFiles{kFakeDir};  // first: it makes the fake directory
    FakeVeskCommands commands{kFakeDir + "/bin"};
    FakeCounterService service{kFakeDir + "/kavstatSocket"};
    FsDaemonRig rig{QUORIND_VESKTEST_PATH, kFakeDir, "kelvo-tarq-qos-e2e"};
    TestCollector& collector = rig.collector;
    QuorindProcess& daemon = rig.daemon;
};

TEST_F(TarqQosEndToEnd, SharedDiskSumsAndQosRowsThroughTheProxies) {
    startDaemon();
    std::map<std::string, SensorRecords> bySensor = rig.recordsUntil(holdsAll, 30s, 200ms);
    const bool arrived = holdsAll(bySensor);

    const FsDaemonRig::Stopped stopped = stopDaemon();
    SCOPED_TRACE("daemon output:\n" + stopped.output + "\nlog:\n" + daemon.log());
    ASSERT_TRUE(arrived);
    EXPECT_EQ(stopped.exitCode, 0);
    FsDaemonRig::expectCleanOutput(stopped.output);
    EXPECT_EQ(stopped.children, 3u) << "the relay and the two command proxies";
    EXPECT_EQ(stopped.childrenLeft, 0u);
    collector.stop();

    // The proxies ran the commands with the arguments the requests make.
    EXPECT_EQ(commands.lastArgs("kavcfgrquery"),
              (std::vector<std::string>{"cfgrq_tarq_info", "cfgrq_tarq_name:cfgrq_fs_name:cfgrq_storage_pool"}));
    EXPECT_EQ(commands.lastArgs("kavqos"), (std::vector<std::string>{"fs", "listenabled", "-Y"}));
    EXPECT_EQ(commands.lastArgs("zexlsqos"),
              (std::vector<std::string>{"fs1", "--pool", "all", "--seconds", "10", "-Y"}))
        << "statistics over the raised period";

    IpfixStreamChecker checker({true, true});
    std::vector<IpfixConnection> conns = checker.checkAll(collector.connectionBytes());
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_FALSE(conns.empty());
    bySensor = recordsBySensor(conns[0]);
    ASSERT_TRUE(holdsAll(bySensor));

    // Disks in the order of the reply, listed or not.
    const SensorRecords& disks = bySensor["VeskTARQDisk"];
    EXPECT_EQ(disks.text(0, 100), kNodeName);
    const char* const diskNames[] = {"tarq1", "tarq2", "tarq3", "tarq9"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(disks.text(i, kDiskName), diskNames[i]) << i;
        EXPECT_EQ(disks.key(i).metricClusterID, keyChain64({diskNames[i]})) << i;
        EXPECT_EQ(disks.key(i).sensorID, 7) << i;
    }
    EXPECT_EQ(valuesFrom(disks, 0, kDiskReadOps, 4), (std::vector<uint64_t>{10, 4096, 250000, 125000}));
    EXPECT_EQ(disks.value(0, kDiskWriteOps), 20u);
    EXPECT_EQ(disks.value(0, kDiskTotWaitWrite), 1500000u);
    EXPECT_EQ(disks.value(2, kDiskWriteOps), 0u) << "a direction the record lacks reads 0";
    EXPECT_EQ(disks.value(3, kDiskBytesRead), 1048576u);

    // Sums per file system: fs1 = tarq1 + tarq2, fs2 = tarq3; tarq9 in none.
    const SensorRecords& fsSums = bySensor["VeskTARQFS"];
    EXPECT_EQ(fsSums.text(0, kFsName), "fs1");
    EXPECT_EQ(valuesFrom(fsSums, 0, kFsSums, 4), (std::vector<uint64_t>{11, 4608, 22, 9216}));
    EXPECT_EQ(fsSums.key(0).metricClusterID, keyChain64({"fs1"}));
    EXPECT_EQ(fsSums.text(1, kFsName), "fs2");
    EXPECT_EQ(valuesFrom(fsSums, 1, kFsSums, 4), (std::vector<uint64_t>{100, 65536, 0, 0}));

    // Sums per (pool, file system), ordered by pool; the pool leads the key.
    const SensorRecords& poolSums = bySensor["VeskTARQPool"];
    const struct {
        const char* pool;
        const char* fs;
        std::vector<uint64_t> sums;
    } pools[] = {{"data1", "fs1", {1, 512, 2, 1024}},
                 {"system", "fs1", {10, 4096, 20, 8192}},
                 {"system", "fs2", {100, 65536, 0, 0}}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(poolSums.text(k, kPoolName), pools[k].pool) << k;
        EXPECT_EQ(poolSums.text(k, kFsName), pools[k].fs) << k;
        EXPECT_EQ(valuesFrom(poolSums, k, kPoolSums, 4), pools[k].sums) << k;
        EXPECT_EQ(poolSums.key(k).metricClusterID, keyChain64({pools[k].pool, pools[k].fs})) << k;
    }

    // QoS rows: cluster-level records, keyed by the cluster name.
    const SensorRecords& qos = bySensor["VeskQoS"];
    const struct {
        const char* pool;
        const char* qosClass;
        const char* fset;
        std::vector<uint64_t> values;
    } rows[] = {{"system", "other", "root", {12, 3, 1, 30, 4, 1000, 100, 2}},
                {"data1", "maintenance", "projects", {340, 15, 20, 30, 21, 5000, 400, 3}}};
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(qos.text(r, kClusterNameElement), kClusterName) << r;
        EXPECT_EQ(qos.text(r, kFsName), "fs1") << r;
        EXPECT_EQ(qos.text(r, kPoolName), rows[r].pool) << r;
        EXPECT_EQ(qos.text(r, kQosClass), rows[r].qosClass) << r;
        EXPECT_EQ(qos.text(r, kFsetName), rows[r].fset) << r;
        EXPECT_EQ(valuesFrom(qos, r, kQosValues, 8), rows[r].values) << r;
        const MetricKey key = qos.key(r);
        EXPECT_EQ(key.nodeID, keyChain64({kClusterName})) << "the hash of the whole cluster-name field " << r;
        EXPECT_EQ(key.metricClusterID, keyChain64({"fs1", rows[r].pool, rows[r].qosClass, rows[r].fset})) << r;
        EXPECT_EQ(key.sensorID, 81) << r;
    }

    // The whole messages of the capture decode with both outside decoders.
    rig.expectDecodersAccept();
}

// A statistics command that never ends holds the QoS sensor inside its
// exchange with the proxy: SIGTERM must still stop the daemon, and no proxy
// outlives it.
TEST_F(TarqQosEndToEnd, StopWhileTheStatisticsCommandHangs) {
    ASSERT_TRUE(commands.setHang("zexlsqos"));
    startDaemon();
    ASSERT_TRUE(waitUntil([&] { return commands.ran("zexlsqos"); }, 20s, 100ms)) << daemon.log();
    // The daemon gives up on the held thread after a few seconds of its own.
    const FsDaemonRig::Stopped stopped = stopDaemon(15s);
    SCOPED_TRACE("daemon output:\n" + stopped.output + "\nlog:\n" + daemon.log());
    EXPECT_EQ(stopped.exitCode, 0) << "stopped by itself, not killed";
    EXPECT_EQ(stopped.childrenLeft, 0u);
    const pid_t hung = commands.lastPid("zexlsqos");
    ASSERT_GT(hung, 0);
    EXPECT_TRUE(waitUntil([&] { return processGone(hung); }, 5s)) << "the hung command outlived the daemon";
    FsDaemonRig::expectCleanOutput(stopped.output);
}

}  // namespace
