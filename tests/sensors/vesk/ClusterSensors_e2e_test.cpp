// End to end: quorind (its file-system test build) with the cluster-level
// file-system sensors (fileset, capacity, pool, fileset quota) runs the fake
// administration commands through the test builds of the command proxies,
// and the collector receives records with the values of the scripted replies,
// in a stream that outside decoders read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ipfix/MetricKey.h"
#include "support/DaemonCapture.h"
#include "support/DaemonRecords.h"
#include "support/FakeVeskCommands.h"
#include "support/FsDaemonRig.h"
#include "support/IpfixDecoders.h"
#include "support/IpfixStreamChecker.h"
#include "support/ProcessProbe.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/VeskClusterFiles.h"
#include "support/WaitUntil.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

const std::string kProgram = std::string(KELVO_BINARY_DIR) + "/quorind_vesktest";

// The repository's list: one local file system of cluster cl1.
const char* const kFsInfoReply =
    "kavcfgrquery:cfgrq_fs_info:HEADER:version:reserved:reserved:cfgrq_device_name:cfgrq_fs_type:"
    "cfgrq_owning_cluster_name:cfgrq_remote_device_name:\n"
    "kavcfgrquery:cfgrq_fs_info:0:1:::fs1:local:cl1::\n";
// Three local file systems of cluster cl1.
const char* const kThreeFsInfoReply =
    "kavcfgrquery:cfgrq_fs_info:HEADER:version:reserved:reserved:cfgrq_device_name:cfgrq_fs_type:"
    "cfgrq_owning_cluster_name:cfgrq_remote_device_name:\n"
    "kavcfgrquery:cfgrq_fs_info:0:1:::fs1:local:cl1::\n"
    "kavcfgrquery:cfgrq_fs_info:0:1:::fs2:local:cl1::\n"
    "kavcfgrquery:cfgrq_fs_info:0:1:::fs3:local:cl1::\n";

// Disk rows without a disk name give no disk record but still count in the
// pool sums; a reply of the inode table alone gives inode figures only.
const char* const kDfUnnamedDisks =
    "zexdf:tarq:HEADER:version:reserved:reserved:diskSize:metadata:data:freeBlocks:freeFragments:storagePool:\n"
    "zexdf:tarq:0:1:::1000:Yes:Yes:600:10:system:\n"
    "zexdf:tarq:0:1:::3000:Yes:Yes:900:20:system:\n"
    "zexdf:inode:HEADER:version:reserved:reserved:usedInodes:freeInodes:allocatedInodes:maxInodes:\n"
    "zexdf:inode:0:1:::7:93:100:200:\n";
const char* const kDfInodesOnly =
    "zexdf:inode:HEADER:version:reserved:reserved:usedInodes:freeInodes:allocatedInodes:maxInodes:\n"
    "zexdf:inode:0:1:::7:93:100:200:\n";

// The fake commands and cluster files in the fixed fake directory, a
// collector and the daemon in the test's own directory.
class ClusterSensorsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << kProgram;
        std::string error;
        ASSERT_TRUE(rig.setUp(error)) << error;
        ASSERT_TRUE(commands.ok());
        ASSERT_TRUE(files.writeClusterName("cl1"));
        ASSERT_TRUE(commands.setReply("kavcfgrquery", kFsInfoReply));
        ASSERT_TRUE(commands.setReplyFromFixture("zexstatus", "zexstatus_mounted.reply"));
    }

    void startDaemon(const std::vector<std::pair<std::string, int>>& sensors,
                     const std::string& kavdfProxy = KAVDF_PROXY_TEST) {
        const std::string extra = "kavdfcmd = \"" + kavdfProxy + "\"\nkavcmd = \"" KAVCMD_PROXY_TEST "\"\n";
        std::string error;
        ASSERT_TRUE(rig.start(sensorList(sensors), extra, error)) << error;
    }

    // The four sensors at a period of 1 s over listings whose commands each
    // take 0.1 s after their reply.
    void startSlowListings() {
        ASSERT_TRUE(commands.setReplyFromFixture("zexlsfileset", "zexlsfileset.reply"));
        ASSERT_TRUE(commands.setReplyFromFixture("zexdf", "zexdf.reply"));
        ASSERT_TRUE(commands.setReplyFromFixture("zexlspool34", "zexlspool34.reply"));
        ASSERT_TRUE(commands.setReplyFromFixture("zexrepquota", "zexrepquota.reply"));
        for (const char* command : {"zexstatus", "zexlsfileset", "zexdf", "zexlspool34", "zexrepquota"})
            ASSERT_TRUE(commands.setTail(command, ""));
        startDaemon({{"VeskFileset", 1}, {"VeskDiskCap", 1}, {"VeskPool", 1}, {"VeskFilesetQuota", 1}});
    }

    // The records of the first connection, by sensor name, once `done`
    // holds for them (or after 40 s); then the daemon is stopped and checked.
    std::map<std::string, SensorRecords> collectUntil(const std::function<bool(FsDaemonRig::BySensor&)>& done) {
        std::map<std::string, SensorRecords> bySensor = rig.recordsUntil(done, 40s, 200ms);
        const FsDaemonRig::Stopped stopped = rig.stop("KavDFProxy");
        proxiesAtStop = stopped.children;
        EXPECT_EQ(stopped.exitCode, 0) << stopped.output << "\nlog:\n" << daemon.log();
        FsDaemonRig::expectCleanOutput(stopped.output);
        EXPECT_GT(stopped.children, 0u) << "the sensors ran their requests through the proxy";
        EXPECT_EQ(stopped.childrenLeft, 0u) << "the proxy ends with the daemon";
        collector.stop();
        return bySensor;
    }

    // The captured stream, cut after its last whole message, read by both
    // outside decoders.
    void expectDecoders() { rig.expectDecodersAccept(); }

    FakeVeskCommands commands{std::string(KELVO_VESK_FAKE_DIR) + "/bin"};
    VeskClusterFiles files{KELVO_VESK_FAKE_DIR};
    FsDaemonRig rig{kProgram, KELVO_VESK_FAKE_DIR, "kelvo-vesk-cluster-e2e"};
    TestCollector& collector = rig.collector;
    QuorindProcess& daemon = rig.daemon;
    size_t proxiesAtStop = 0;  // disk-free proxies the daemon ran when it was stopped
};

size_t countOf(const std::map<std::string, SensorRecords>& bySensor, const std::string& name) {
    auto found = bySensor.find(name);
    return found == bySensor.end() ? 0 : found->second.records.size();
}

TEST_F(ClusterSensorsEndToEnd, EveryClusterSensorReportsTheScriptedReplies) {
    // Two filesets own an inode space; the dependent one does not and is not sent.
    ASSERT_TRUE(commands.setReplyFromFixture("zexlsfileset", "zexlsfileset.reply"));
    ASSERT_TRUE(commands.setReplyFromFixture("zexdf", "zexdf.reply"));
    ASSERT_TRUE(commands.setReplyFromFixture("zexlspool34", "zexlspool34.reply"));
    ASSERT_TRUE(commands.setReplyFromFixture("zexrepquota", "zexrepquota.reply"));
    startDaemon({{"VeskFileset", 1}, {"VeskDiskCap", 1}, {"VeskPool", 1}, {"VeskFilesetQuota", 1}});

    // One poll's worth of every set: 2 filesets, 3 disks, 2 pools of 4 usage
    // kinds, 1 inode record, 2 pools, 2 quotas.
    const std::map<std::string, size_t> perPoll{{"VeskFileset", 2}, {"VeskDiskCap", 3}, {"VeskPoolCap", 8},
                                                {"VeskInodeCap", 1}, {"VeskPool", 2},    {"VeskFilesetQuota", 2}};
    std::map<std::string, SensorRecords> bySensor = collectUntil([&](const std::map<std::string, SensorRecords>& s) {
        for (const auto& [name, count] : perPoll)
            if (countOf(s, name) < count) return false;
        return true;
    });
    for (const auto& [name, count] : perPoll) ASSERT_GE(countOf(bySensor, name), count) << name << "\n" << daemon.log();
    EXPECT_EQ(proxiesAtStop, 1u) << "one proxy serves all four sensors";
    const uint32_t clusterHash = keyChain({{"cl1", 64}});

    const SensorRecords& fileset = bySensor["VeskFileset"];
    EXPECT_EQ(fileset.text(0, 13004), "cl1");
    EXPECT_EQ(fileset.text(0, 13005), "fs1");
    EXPECT_EQ(fileset.text(0, 13007), "root");
    EXPECT_EQ(fileset.text(1, 13007), "projects");
    EXPECT_EQ(fileset.key(1).nodeID, clusterHash);
    EXPECT_EQ(fileset.key(1).metricClusterID, keyChain({{"fs1", 64}, {"projects", 64}}));
    EXPECT_EQ(fileset.key(1).sensorID, 65);
    EXPECT_EQ(fileset.value(1, 14641), 100352u);
    EXPECT_EQ(fileset.value(1, 14643), 100232u);
    EXPECT_EQ(fileset.value(1, 14642), 100352u);
    for (size_t i = 0; i < fileset.records.size(); ++i)
        EXPECT_NE(fileset.text(i, 13007), "scratch") << "not an inode-space owner";

    const SensorRecords& disks = bySensor["VeskDiskCap"];
    EXPECT_EQ(disks.text(0, 13006), "system");
    EXPECT_EQ(disks.text(2, 13301), "tarq3");
    EXPECT_EQ(disks.key(2).nodeID, clusterHash);
    EXPECT_EQ(disks.key(2).metricClusterID, keyChain({{"fs1", 64}, {"data1", 64}, {"tarq3", 64}}));
    EXPECT_EQ(disks.key(2).sensorID, 60);
    EXPECT_EQ(disks.value(2, 14634), 209715200u);
    EXPECT_EQ(disks.value(2, 14635), 157286400u);
    EXPECT_EQ(disks.value(2, 14636), 512u);

    // Pools in name order, each with its four usage kinds in name order:
    // data1's two data disks sum up under "dataOnly".
    const SensorRecords& pools = bySensor["VeskPoolCap"];
    EXPECT_EQ(pools.text(1, 13006), "data1");
    EXPECT_EQ(pools.text(1, 13009), "dataOnly");
    EXPECT_EQ(pools.key(1).metricClusterID, keyChain({{"fs1", 64}, {"data1", 64}, {"dataOnly", 24}}));
    EXPECT_EQ(pools.key(1).sensorID, 60);
    EXPECT_EQ(pools.value(1, 14631), 419430400u);
    EXPECT_EQ(pools.value(1, 14632), 262144000u);
    EXPECT_EQ(pools.value(1, 14633), 2560u);
    EXPECT_EQ(pools.text(4, 13006), "system");
    EXPECT_EQ(pools.text(4, 13009), "dataAndMetadata");
    EXPECT_EQ(pools.value(4, 14631), 104857600u);
    EXPECT_EQ(pools.value(5, 14631), 0u) << "a kind without disks is sent with zeros";

    const SensorRecords& inodes = bySensor["VeskInodeCap"];
    EXPECT_EQ(inodes.text(0, 13005), "fs1");
    EXPECT_EQ(inodes.key(0).metricClusterID, keyChain({{"fs1", 64}}));
    EXPECT_EQ(inodes.value(0, 14637), 4038u);
    EXPECT_EQ(inodes.value(0, 14638), 496954u);
    EXPECT_EQ(inodes.value(0, 14640), 500992u);

    const SensorRecords& pool = bySensor["VeskPool"];
    EXPECT_EQ(pool.text(0, 13006), "system");
    EXPECT_EQ(pool.text(1, 13006), "data1");
    EXPECT_EQ(pool.key(1).metricClusterID, keyChain({{"fs1", 64}, {"data1", 64}}));
    EXPECT_EQ(pool.key(1).sensorID, 66);
    EXPECT_EQ(pool.value(0, 14660), 104857600u);
    EXPECT_EQ(pool.value(0, 14663), 52428800u);
    EXPECT_EQ(pool.value(1, 14661), 262144000u);
    EXPECT_EQ(pool.value(1, 14662), 0u);

    const SensorRecords& quota = bySensor["VeskFilesetQuota"];
    EXPECT_EQ(quota.text(1, 13005), "fs1");
    EXPECT_EQ(quota.text(1, 13007), "projects");
    EXPECT_EQ(quota.key(1).nodeID, clusterHash);
    EXPECT_EQ(quota.key(1).metricClusterID, keyChain({{"fs1", 64}, {"projects", 64}}));
    EXPECT_EQ(quota.key(1).sensorID, 47);
    EXPECT_EQ(quota.value(0, 14620), 1048576u);
    EXPECT_EQ(quota.value(1, 14621), 10485760u);
    EXPECT_EQ(quota.value(1, 14622), 12582912u);
    EXPECT_EQ(quota.value(1, 14625), 120u);
    EXPECT_EQ(quota.value(1, 14627), 120000u);

    // The pool and quota listings are asked for by the local name.
    EXPECT_EQ(commands.lastArgs("zexlspool34"), std::vector<std::string>{"fs1"});
    EXPECT_EQ(commands.lastArgs("zexrepquota"), (std::vector<std::string>{"-Y", "-j", "fs1"}));
    expectDecoders();
}

// Commands that take a while (each sleeps 0.1 s): the four sensors share one
// proxy, which pays no wait after its replies, so they keep polling and the
// stop is not held beyond its limit by the queue of their exchanges.
TEST_F(ClusterSensorsEndToEnd, SlowCommandsKeepThePollsAndTheStopWithinItsLimit) {
    ASSERT_NO_FATAL_FAILURE(startSlowListings());
    // Three polls of each.
    const std::map<std::string, size_t> perPoll{{"VeskFileset", 2}, {"VeskDiskCap", 3}, {"VeskPool", 2},
                                                {"VeskFilesetQuota", 2}};
    std::map<std::string, SensorRecords> bySensor = collectUntil([&](const std::map<std::string, SensorRecords>& s) {
        for (const auto& [name, count] : perPoll)
            if (countOf(s, name) < 3 * count) return false;
        return true;
    });
    for (const auto& [name, count] : perPoll) EXPECT_GE(countOf(bySensor, name), 3 * count) << name;
    EXPECT_EQ(daemon.log().find("within the stop limit"), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.log().find("out of step"), std::string::npos) << daemon.log();
}

// Four sensors over three file systems through one proxy, every command a
// little slow: the polls queue past their period of 1 s, which is told once
// per episode. At the stop no new command starts, so the polls in progress
// end after their running command, without a lost sample or a sensor thread
// left to the stop's limit.
TEST_F(ClusterSensorsEndToEnd, TheStopStartsNoNewCommandAndLatePollsAreTold) {
    ASSERT_TRUE(commands.setReply("kavcfgrquery", kThreeFsInfoReply));
    ASSERT_NO_FATAL_FAILURE(startSlowListings());
    // Two polls of each have been answered, over all three file systems.
    const std::map<std::string, size_t> perPoll{{"VeskFileset", 6}, {"VeskDiskCap", 9}, {"VeskPool", 6},
                                                {"VeskFilesetQuota", 6}};
    const FsDaemonRig::BySensor bySensor = rig.recordsUntil(
        [&](const FsDaemonRig::BySensor& s) {
            for (const auto& [name, count] : perPoll)
                if (countOf(s, name) < 2 * count) return false;
            return true;
        },
        60s, 200ms);
    for (const auto& [name, count] : perPoll) ASSERT_GE(countOf(bySensor, name), 2 * count) << name;
    ASSERT_TRUE(waitUntil([&] { return daemon.log().find("took more than 1.000000 seconds") != std::string::npos; },
                          20s, 100ms))
        << daemon.log();

    const size_t callsBefore = commands.calls().size();
    const FsDaemonRig::Stopped stopped = rig.stop("KavDFProxy");
    const size_t callsAfter = commands.calls().size();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output << "\nlog:\n" << daemon.log();
    FsDaemonRig::expectCleanOutput(stopped.output);
    EXPECT_EQ(stopped.childrenLeft, 0u);
    // The commands run in turn; without the rule the queued polls would go on
    // through some twenty more in the stop's time. Those below started while
    // the signal was on its way.
    EXPECT_LE(callsAfter - callsBefore, 4u) << "commands started during the stop";
    const std::string log = daemon.log();
    for (const char* line : {"Thread join failed", "its sample is lost", "Couldn't parse output", "will not be polled",
                             "no metrics to report", "kavcfgrquery failed", "Error running"})
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
}

// Writes a wrapper around the disk-free proxy that leaves a helper, outside
// the proxy's process group, holding both of the proxy's pipes; each start's
// helper adds its pid to helperPidFile.
std::string proxyWrapper(const TempDir& dir, const std::string& helperPidFile) {
    const std::string path = dir.file("kavdf-wrapper");
    // Its standard input is the proxy's too, not the /dev/null a background
    // command gets by default.
    const std::string script = "#!/bin/sh\nexec 3<&0\nsetsid sleep 120 <&3 3<&- &\nexec 3<&-\necho $! >> " +
                               helperPidFile + "\nexec " + KAVDF_PROXY_TEST + "\n";
    if (!dir.write("kavdf-wrapper", script) || chmod(path.c_str(), 0755) != 0) return "";
    return path;
}

// Ends the helpers listed in a file, whatever way the test ends.
struct HelpersEnded {
    std::string pidFile;
    ~HelpersEnded() {
        for (const std::string& pid : readLines(pidFile))
            if (std::atoi(pid.c_str()) > 0) kill(std::atoi(pid.c_str()), SIGKILL);
    }
};

bool isChildOf(pid_t parent, pid_t pid) {
    for (const ChildInfo& child : childrenOf(parent))
        if (child.pid == pid) return true;
    return false;
}

// A proxy that dies while a process it left holds its pipes: the daemon tells
// its end from the process itself, reaps it, logs it and starts another, and
// the sensor reports again.
TEST_F(ClusterSensorsEndToEnd, ADeadProxyWhosePipesAreHeldIsReapedLoggedAndStartedAgain) {
    ASSERT_TRUE(commands.setReplyFromFixture("zexlspool34", "zexlspool34.reply"));
    const std::string helperPidFile = rig.dir.file("helper.pid");
    const HelpersEnded helpers{helperPidFile};
    const std::string wrapper = proxyWrapper(rig.dir, helperPidFile);
    ASSERT_FALSE(wrapper.empty());
    startDaemon({{"VeskPool", 1}}, wrapper);
    const FsDaemonRig::BySensor before = rig.recordsUntil(
        [](const FsDaemonRig::BySensor& s) { return countOf(s, "VeskPool") >= 4; }, 40s, 200ms);
    ASSERT_GE(countOf(before, "VeskPool"), 4u) << daemon.log();
    const std::vector<pid_t> proxies = childrenNamed(daemon.pid(), "KavDFProxy");
    ASSERT_EQ(proxies.size(), 1u);
    ASSERT_EQ(readLines(helperPidFile).size(), 1u) << "one start, one helper";

    ASSERT_EQ(kill(proxies[0], SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !isChildOf(daemon.pid(), proxies[0]); }, 10s, 50ms)) << "left a zombie";
    const size_t seen = countOf(before, "VeskPool");
    std::map<std::string, SensorRecords> after =
        collectUntil([&](const FsDaemonRig::BySensor& s) { return countOf(s, "VeskPool") >= seen + 4; });
    EXPECT_GE(countOf(after, "VeskPool"), seen + 4) << "no reports after the proxy died\n" << daemon.log();
    const std::string log = daemon.log();
    EXPECT_NE(log.find("ended (signal 9 (Killed))"), std::string::npos) << log;
    EXPECT_EQ(log.find("Couldn't parse output"), std::string::npos) << log;
}

// A proxy that dies long before its sensor's next poll is reaped at once,
// not left a zombie until that poll.
TEST_F(ClusterSensorsEndToEnd, AProxyThatDiesBetweenPollsIsReapedAtOnce) {
    ASSERT_TRUE(commands.setReplyFromFixture("zexlspool34", "zexlspool34.reply"));
    startDaemon({{"VeskPool", 600}});
    const FsDaemonRig::BySensor first = rig.recordsUntil(
        [](const FsDaemonRig::BySensor& s) { return countOf(s, "VeskPool") >= 2; }, 40s, 200ms);
    ASSERT_GE(countOf(first, "VeskPool"), 2u) << daemon.log();
    const std::vector<pid_t> proxies = childrenNamed(daemon.pid(), "KavDFProxy");
    ASSERT_EQ(proxies.size(), 1u);
    ASSERT_EQ(kill(proxies[0], SIGKILL), 0);
    EXPECT_TRUE(waitUntil([&] { return !isChildOf(daemon.pid(), proxies[0]); }, 10s, 50ms)) << "left a zombie";
    const FsDaemonRig::Stopped stopped = rig.stop("KavDFProxy");
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output << "\nlog:\n" << daemon.log();
    FsDaemonRig::expectCleanOutput(stopped.output);
}

// A FIFO in place of the cluster configuration holds no poll: the sensor
// logs the file as unreadable and reports once a real file replaces it.
TEST_F(ClusterSensorsEndToEnd, FifoAsClusterConfigurationDoesNotHoldThePolls) {
    ASSERT_TRUE(commands.setReplyFromFixture("zexlspool34", "zexlspool34.reply"));
    const std::string fifo = files.clusterCfgPath() + ".fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(rename(fifo.c_str(), files.clusterCfgPath().c_str()), 0);
    startDaemon({{"VeskPool", 1}});
    const std::string unreadable = "Can not read config file " + files.clusterCfgPath();
    ASSERT_TRUE(waitUntil([&] { return daemon.log().find(unreadable) != std::string::npos; }, 10s, 100ms))
        << daemon.log();
    ASSERT_TRUE(files.writeClusterName("cl1"));

    std::map<std::string, SensorRecords> bySensor =
        collectUntil([](const std::map<std::string, SensorRecords>& s) { return countOf(s, "VeskPool") >= 2; });
    ASSERT_GE(countOf(bySensor, "VeskPool"), 2u) << daemon.log();
    EXPECT_EQ(bySensor["VeskPool"].text(0, 13004), "cl1");
}

// The capacity sensor with a disk set that stays empty: its other sets are
// still sent, poll after poll.
struct EmptyDiskSetCase {
    const char* name;
    const char* zexdfReply;
    size_t poolRecordsPerPoll;
};

class CapacityWithoutDiskRecords : public ClusterSensorsEndToEnd,
                                   public ::testing::WithParamInterface<EmptyDiskSetCase> {};

TEST_P(CapacityWithoutDiskRecords, PoolAndInodeSetsAreStillSent) {
    const EmptyDiskSetCase& c = GetParam();
    ASSERT_TRUE(commands.setReply("zexdf", c.zexdfReply));
    startDaemon({{"VeskDiskCap", 1}});

    // Two polls' worth, so that a set lost after the first would show.
    std::map<std::string, SensorRecords> bySensor = collectUntil([&](const std::map<std::string, SensorRecords>& s) {
        return countOf(s, "VeskInodeCap") >= 2 && countOf(s, "VeskPoolCap") >= 2 * c.poolRecordsPerPoll;
    });
    ASSERT_GE(countOf(bySensor, "VeskInodeCap"), 2u) << daemon.log();
    ASSERT_GE(countOf(bySensor, "VeskPoolCap"), 2 * c.poolRecordsPerPoll) << daemon.log();
    EXPECT_EQ(countOf(bySensor, "VeskDiskCap"), 0u);

    const SensorRecords& inodes = bySensor["VeskInodeCap"];
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(inodes.text(i, 13004), "cl1");
        EXPECT_EQ(inodes.text(i, 13005), "fs1");
        EXPECT_EQ(inodes.value(i, 14637), 7u);
        EXPECT_EQ(inodes.value(i, 14639), 100u);
        EXPECT_EQ(inodes.value(i, 14640), 200u);
    }
    if (c.poolRecordsPerPoll > 0) {
        const SensorRecords& pools = bySensor["VeskPoolCap"];
        EXPECT_EQ(pools.text(0, 13006), "system");
        EXPECT_EQ(pools.text(0, 13009), "dataAndMetadata");
        EXPECT_EQ(pools.value(0, 14631), 4000u);
        EXPECT_EQ(pools.value(0, 14632), 1500u);
        EXPECT_EQ(pools.value(0, 14633), 30u);
        EXPECT_EQ(pools.value(1, 14631), 0u);
        EXPECT_NE(daemon.log().find("Missing disk name for filesystem fs1, pool system"), std::string::npos)
            << daemon.log();
    }
    expectDecoders();
}

INSTANTIATE_TEST_SUITE_P(DiskFree, CapacityWithoutDiskRecords,
                         ::testing::Values(EmptyDiskSetCase{"UnnamedDisks", kDfUnnamedDisks, 4},
                                           EmptyDiskSetCase{"InodeTableOnly", kDfInodesOnly, 0}),
                         [](const ::testing::TestParamInfo<EmptyDiskSetCase>& c) { return c.param.name; });

}  // namespace
