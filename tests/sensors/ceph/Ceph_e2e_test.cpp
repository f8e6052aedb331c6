// quorind with the two Ceph sensors and the fake proxy, exporting to a
// loopback collector: the records of the fixture replies arrive, one proxy
// serves both sensors, and independent decoders read the stream.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sensors/ceph/CephProxyFixture.h"
#include "support/DaemonCapture.h"
#include "support/IpfixDecoders.h"
#include "support/IpfixStreamChecker.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/WaitUntil.h"

namespace {

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The collector starts first because its port goes into the daemon's configuration. The test then
// decodes the received bytes repeatedly until enough records are in, stops both ends, and checks
// values and stream.
TEST(CephEndToEnd, ClusterAndPoolRecordsFromTheProxy) {
    CephProxyDir proxyDir;
    proxyDir.replyFromFixture("cluster", "CephCluster.reply");
    proxyDir.replyFromFixture("pool", "CephPool.reply");
    TempDir dir("kelvo-ceph-e2e");
    ASSERT_TRUE(dir.ok());
    TestCollector collector;
    std::string error;
    ASSERT_TRUE(collector.start(&error)) << error;

    QuorindProcess daemon(KELVO_BINARY_DIR "/quorind", dir.path());
    ASSERT_TRUE(daemon.writeConfig(quorindConfig(collector.port(), dir.path(),
                                                 sensorList({{"CephCluster", 1}, {"CephPool", 1}}),
                                                 "cephRados = \"" + proxyDir.proxy() + "\"\n")));
    ASSERT_TRUE(daemon.start()) << daemon.startError();

    // Two polls of each sensor: templates, then records of both.
    IpfixConnection conn;
    const IpfixTemplate* cluster = nullptr;
    const IpfixTemplate* pool = nullptr;
    const bool arrived = waitUntil(
        [&] {
            // A new checker for each try, so that nothing carries over from an earlier, shorter
            // capture.
            IpfixStreamChecker checker({true, true});
            std::vector<IpfixConnection> all = checker.checkAll(collector.connectionBytes());
            if (all.empty()) return false;
            conn = all.back();
            // Looked up again after every assignment to conn, so that templates and records come
            // from the same decode.
            cluster = templateWith(conn, 14301);
            pool = templateWith(conn, 14311);
            // Two polls give two cluster records, and 2 x 2 = 4 pool records as the fixture has
            // two pools.
            return cluster != nullptr && pool != nullptr && conn.recordsOf(cluster->id).size() >= 2 &&
                   conn.recordsOf(pool->id).size() >= 4;
        },
        seconds(20), milliseconds(100));
    // Both are stopped before the ASSERT on arrived, so a timeout also ends them in order, the
    // daemon while its collector still listens.
    const int exitCode = daemon.stop();
    collector.stop();
    // Must come before cluster and pool are used: either may be null if the wait ran out.
    ASSERT_TRUE(arrived) << daemon.log() << daemon.err();
    EXPECT_EQ(exitCode, 0) << daemon.log();
    EXPECT_EQ(proxyDir.lines("starts"), 1u);

    const std::vector<IpfixRecord> clusterRecords = conn.recordsOf(cluster->id);
    EXPECT_EQ(cluster->recordLength(), 144u);
    EXPECT_EQ(clusterRecords[0].str(0), "ceph-prod");
    EXPECT_EQ(clusterRecords[0].str(1), "CephCluster");
    // Fields count from 0 in table order: three identifying fields come first, so 3 is ceph_cl_kb
    // and 6 is ceph_cl_num_objects.
    EXPECT_EQ(clusterRecords[0].u64(3), 104857600u);
    EXPECT_EQ(clusterRecords[0].u64(6), 4242u);
    const std::vector<IpfixRecord> poolRecords = conn.recordsOf(pool->id);
    EXPECT_EQ(pool->recordLength(), 272u);
    EXPECT_EQ(poolRecords[0].str(2), "rbd");
    // Records keep the order of the reply lines, so the first two are the two pools of one poll.
    EXPECT_EQ(poolRecords[1].str(2), "cephfs_data");
    EXPECT_EQ(poolRecords[0].u64(15), 160000u);

    // The stream up to the last message the checks above saw whole.
    const std::string stream = lastConnectionBytes(collector.connectionBytes());
    // This checks everything received, including what came after the wait ended; the independent
    // decoders below get only the part that conn covers.
    IpfixStreamChecker checker({true, true});
    checker.check(stream);
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    const std::string whole = wholeMessages(stream, conn);
    for (const DecodeVerdict& verdict : decodeWithBothDecoders(whole))
        EXPECT_TRUE(verdict.ok) << verdict.describe();
}

}  // namespace
