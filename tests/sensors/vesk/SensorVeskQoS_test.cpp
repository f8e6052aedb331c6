// The QoS sensor over scripted command replies: the list and statistics
// queries in order, the rows that reach the parser, "reserved" filesets, the
// records of the complete rows, and what a failing file system logs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "sensors/SensorFactory.h"
#include "sensors/VeskPaths.h"
#include "sensors/vesk/ReplyLines.h"
#include "sensors/vesk/SensorVeskQoS.h"
#include "support/CaseName.h"
#include "support/DaemonCapture.h"
#include "support/GoldenRecords.h"
#include "support/SensorRecordCheck.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"

namespace {

using vesktest::fixtureReply;
using Sev = LogNameSpace::ErrorSeverity;

class QoSSensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.write("kavfs.cfg", "clusterName cluster1.example\n"));
        ASSERT_TRUE(dir.write("nodeData", "node7:10.0.0.7:quorum\n"));
        setVeskNodeDataFile(dir.file("nodeData"));
    }
    void TearDown() override {
        if (sensor) sensor->shutdown();
        setVeskNodeDataFile("/var/kavfs/gen/kavfsNodeData");
    }
    void start() {
        sensor.reset(dynamic_cast<SensorVeskQoS*>(SensorFactory::createSensor("VeskQoS")));
        ASSERT_NE(sensor, nullptr);
        log = captureLogOf(*sensor);
        sensor->setClusterCfgFile(dir.file("kavfs.cfg"));
        sensor->setCommandSource([this](const std::string& request) -> std::unique_ptr<SensorVeskQoS::Lines> {
            sent.push_back(request);
            auto found = replies.find(request);
            if (found == replies.end()) return nullptr;
            return std::make_unique<SensorVeskQoS::Lines>(found->second);
        });
        sensor->setRandom([] { return 13; });
        sensor->setClock([] { return int64_t{5000}; });
        ASSERT_EQ(sensor->init(), 0);
    }
    // The list fixture names fs1; a second file system is added in its format.
    void listFs1AndFs2() {
        replies["kavqosfslist"] = fixtureReply("commands/kavqos_fs_list.reply");
        replies["kavqosfslist"].push_back("kavqos:fs:0:1:::fs2:yes:\n");
    }
    size_t errorLines() const {
        size_t n = 0;
        for (const CapturingLogger::Line& line : log->lines()) n += line.severity == Sev::esError;
        return n;
    }

    testsupport::TempDir dir;
    std::map<std::string, std::vector<std::string>> replies;
    std::vector<std::string> sent;
    std::unique_ptr<SensorVeskQoS> sensor;
    CapturingLogger* log = nullptr;  // owned by the sensor
};

const char* const kStatsHeader =
    "kavqos:stats:HEADER:version:pool:class:fset:iops:ioql:qsdl:et:MBs:maxIOPS:maxMBS:nNodes\n";
// No fileset column: the rows of this header belong to the reserved share.
const char* const kReservedHeader =
    "kavqos:stats:HEADER:version:pool:class:iops:ioql:qsdl:et:MBs:maxIOPS:maxMBS:nNodes\n";

// The fixtures are what the commands print: each row gives a record.
TEST_F(QoSSensorTest, FixtureRepliesGiveRecordsAndOnlyStatsLinesReachTheParser) {
    listFs1AndFs2();
    // Lines other than statistics rows would make the parser drop the reply.
    std::vector<std::string> stats = fixtureReply("commands/zexlsqos.reply");
    stats.insert(stats.begin(), "zexlsqos: statistics of the last seconds follow\n");
    stats.push_back("kavqos:other:0:1:::no header of its own:\n");
    replies["zexlsqos:fs1:1"] = stats;
    replies["zexlsqos:fs2:1"] = {kReservedHeader, "kavqos:stats:0:1:data:misc:201:202:203:204:205:206:207:208\n"};
    start();
    const dataSet_t* set = sensor->getMetricData();
    EXPECT_EQ(sent, (std::vector<std::string>{"kavqosfslist", "zexlsqos:fs1:1", "zexlsqos:fs2:1"}));
    ASSERT_EQ(set->numSets, 3u);
    EXPECT_EQ(set->setLength, 432u);
    const auto* r0 = static_cast<const unsigned char*>(set->data);
    const unsigned char* r1 = r0 + 432;
    const unsigned char* r2 = r1 + 432;
    const std::string cluster = padded("cluster1.example", 64);
    EXPECT_EQ(fieldAt(r0, 0, 64), cluster);
    EXPECT_EQ(fieldAt(r0, 64, 36), padded("VeskQoS", 36));
    EXPECT_EQ(fieldAt(r0, 100, 64), padded("fs1", 64));
    EXPECT_EQ(fieldAt(r0, 164, 64), padded("system", 64));
    EXPECT_EQ(fieldAt(r0, 228, 64), padded("other", 64));
    EXPECT_EQ(fieldAt(r0, 292, 64), padded("root", 64));
    const MetricKey k0 = keyAt(r0, 356);
    EXPECT_EQ(k0.nodeID, testsupport::keyChain64({"cluster1.example"}));
    EXPECT_EQ(k0.metricClusterID, testsupport::keyChain64({"fs1", "system", "other", "root"}));
    EXPECT_EQ(k0.sensorID, 81);
    EXPECT_EQ(bigEndianRun(r0, 368, 8, 8), (std::vector<uint64_t>{12, 3, 1, 30, 4, 1000, 100, 2}));
    EXPECT_EQ(fieldAt(r1, 228, 64), padded("maintenance", 64));
    EXPECT_EQ(fieldAt(r1, 292, 64), padded("projects", 64));
    EXPECT_EQ(bigEndianRun(r1, 368, 8, 8), (std::vector<uint64_t>{340, 15, 20, 30, 21, 5000, 400, 3}));
    EXPECT_EQ(fieldAt(r2, 100, 64), padded("fs2", 64));
    EXPECT_EQ(fieldAt(r2, 292, 64), padded("reserved", 64));
    EXPECT_EQ(keyAt(r2, 356).metricClusterID, testsupport::keyChain64({"fs2", "data", "misc", "reserved"}));
    EXPECT_EQ(bigEndianRun(r2, 368, 8, 8), (std::vector<uint64_t>{201, 202, 203, 204, 205, 206, 207, 208}));
    testsupport::expectMatchesGolden(testsupport::renderSensorBytes(*sensor, set), "vesk/VeskQoS.golden");
    // One debug line per statistics line, without the reply's line feed.
    EXPECT_EQ(log->count(Sev::esDebug,
                         "zexlsqos fs1 stats record: kavqos:stats:0:1:::system:other:root:1704103200:12:3:1:30:4:"
                         "1000:100:2:"),
              1u);
    EXPECT_FALSE(log->contains(Sev::esDebug, "\n"));
    EXPECT_EQ(errorLines(), 0u);
}

TEST_F(QoSSensorTest, RowWithoutQsdlIsDroppedAndTheNextTakesItsRecord) {
    listFs1AndFs2();
    replies["zexlsqos:fs1:1"] = {"kavqos:stats:HEADER:version:pool:class:fset:iops:ioql:et:MBs:maxIOPS:maxMBS:nNodes\n",
                                 "kavqos:stats:0:1:system:gold:f:1:2:4:5:6:7:8\n"};
    replies["zexlsqos:fs2:1"] = {kStatsHeader, "kavqos:stats:0:1:p2:c2:f2:31:32:33:34:35:36:37:38\n"};
    start();
    const dataSet_t* set = sensor->getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    const auto* r0 = static_cast<const unsigned char*>(set->data);
    EXPECT_EQ(fieldAt(r0, 100, 64), padded("fs2", 64));
    EXPECT_EQ(bigEndianRun(r0, 368, 8, 8), (std::vector<uint64_t>{31, 32, 33, 34, 35, 36, 37, 38}));
    EXPECT_EQ(log->count(LogNameSpace::esWarning, "Missing qsdl for filesystem fs1"), 1u);
}

// A node data file that is a FIFO is unreadable: the poll ends at once
// without records instead of waiting for a writer.
TEST_F(QoSSensorTest, NodeDataFifoFailsThePollWithoutWaiting) {
    listFs1AndFs2();
    const std::string fifo = dir.file("nodeFifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setVeskNodeDataFile(fifo);
    start();
    bool timedOut = false;
    const auto records = testsupport::callWithin(std::chrono::seconds(10), fifo, timedOut,
                                                 [&] { return sensor->getMetricData()->numSets; });
    EXPECT_FALSE(timedOut) << "the poll did not return";
    EXPECT_EQ(records, 0u);
    EXPECT_TRUE(log->contains(Sev::esError, "Can not read CFGR node data file " + fifo));
    EXPECT_TRUE(sent.empty());
}

// How one file system's statistics fail.
struct StatsFailure {
    const char* name;
    bool noReply;  // else a row short of columns
    const char* error;
};

class QoSStatsOutage : public QoSSensorTest, public ::testing::WithParamInterface<StatsFailure> {
protected:
    void setStats(const std::string& fs, bool good) {
        const std::string request = "zexlsqos:" + fs + ":1";
        if (good)
            replies[request] = fixtureReply("commands/zexlsqos.reply");
        else if (GetParam().noReply)
            replies.erase(request);
        else
            replies[request] = {kStatsHeader, "kavqos:stats:0:1:system:gold:f:1:2:3\n"};
    }
    // One poll with these file systems good or failing: its record count.
    uint32_t poll(bool fs1Good, bool fs2Good) {
        setStats("fs1", fs1Good);
        setStats("fs2", fs2Good);
        return sensor->getMetricData()->numSets;
    }
    size_t resumed() const { return log->count(Sev::esInfo, "Resumed reporting."); }
};

// A failing file system is told once per outage while the others report, and
// the sensor resumes only when none fails.
TEST_P(QoSStatsOutage, LoggedOncePerFileSystemAndResumedWhenAllReport) {
    listFs1AndFs2();
    start();
    // Every file system's failure logs the same text (it names none).
    const std::string failed = std::string("Error parsing  zexlsqos output: ") + GetParam().error;
    const struct Step {
        bool fs1Good, fs2Good;
        uint32_t records;
        size_t errorsSoFar, resumedSoFar;
    } steps[] = {
        {false, true, 2, 1, 0},  // fs1 fails three times, fs2 reports: one line
        {false, true, 2, 1, 0},
        {false, true, 2, 1, 0},
        {false, false, 0, 2, 0},  // fs2 fails too: its own outage, once
        {false, false, 0, 2, 0},
        {true, false, 2, 2, 0},  // fs1 back, fs2 still failing: no return yet
        {true, true, 4, 2, 1},   // both report: resumed once
        {true, true, 4, 2, 1},
        {false, true, 2, 3, 1},  // a new outage of fs1 is told again
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("poll " + std::to_string(i + 1));
        const Step& step = steps[i];
        EXPECT_EQ(poll(step.fs1Good, step.fs2Good), step.records);
        EXPECT_EQ(log->count(Sev::esError, failed), step.errorsSoFar);
        EXPECT_EQ(errorLines(), step.errorsSoFar);
        EXPECT_EQ(resumed(), step.resumedSoFar);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, QoSStatsOutage,
    ::testing::Values(StatsFailure{"NoReply", true, "Null input received."},
                      StatsFailure{"RowShortOfColumns", false,
                                   "kavqos:stats:0:1:system:gold:f:1:2:3 (Error: 0, length of data does not "
                                   "match header size)"}),
    testsupport::CaseName{});

}  // namespace
