// The QoS sensor over scripted command replies: the list and statistics
// queries in order, the rows that reach the parser, "reserved" filesets and
// the records of the complete rows.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sensors/SensorFactory.h"
#include "sensors/VeskPaths.h"
#include "sensors/vesk/SensorVeskQoS.h"
#include "support/DaemonCapture.h"
#include "support/SensorRecordCheck.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"

namespace {

struct ScriptedCommands : SensorVeskQoS::CommandSource {
    ScriptedCommands(std::map<std::string, std::vector<std::string>>& r, std::vector<std::string>& s)
        : replies(r), sent(s) {}
    bool acquire() override { return true; }
    void release() override {}
    std::unique_ptr<SensorVeskQoS::Lines> executeCmd(const std::string& request) override {
        sent.push_back(request);
        auto found = replies.find(request);
        if (found == replies.end()) return nullptr;
        return std::make_unique<SensorVeskQoS::Lines>(found->second);
    }
    std::map<std::string, std::vector<std::string>>& replies;
    std::vector<std::string>& sent;
};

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
        sensor->setCommandSource(std::make_unique<ScriptedCommands>(replies, sent));
        sensor->setRandom([] { return 13; });
        sensor->setClock([] { return int64_t{5000}; });
        ASSERT_EQ(sensor->init(), 0);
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

TEST_F(QoSSensorTest, ListThenStatsPerFileSystemOnlyStatsLinesAndReservedFilesets) {
    replies["kavqosfslist"] = {"kavqos:list:HEADER:version:qosLocalFileSystem\n", "kavqos:list:0:1:fs1\n",
                               "kavqos:list:0:1:fs2\n"};
    // Lines other than statistics rows would make the parser drop the reply.
    replies["zexlsqos:fs1:1"] = {"zexlsqos: started\n", kStatsHeader,
                                 "kavqos:stats:0:1:system:gold:fsetA:101:102:103:104:105:106:107:108\n",
                                 "mmqos done\n"};
    replies["zexlsqos:fs2:1"] = {kReservedHeader, "kavqos:stats:0:1:data:misc:201:202:203:204:205:206:207:208\n"};
    start();
    const dataSet_t* set = sensor->getMetricData();
    EXPECT_EQ(sent, (std::vector<std::string>{"kavqosfslist", "zexlsqos:fs1:1", "zexlsqos:fs2:1"}));
    ASSERT_EQ(set->numSets, 2u);
    EXPECT_EQ(set->setLength, 432u);
    const auto* r0 = static_cast<const unsigned char*>(set->data);
    const unsigned char* r1 = r0 + 432;
    const std::string cluster = padded("cluster1.example", 64);
    EXPECT_EQ(fieldAt(r0, 0, 64), cluster);
    EXPECT_EQ(fieldAt(r0, 64, 36), padded("VeskQoS", 36));
    EXPECT_EQ(fieldAt(r0, 100, 64), padded("fs1", 64));
    EXPECT_EQ(fieldAt(r0, 164, 64), padded("system", 64));
    EXPECT_EQ(fieldAt(r0, 228, 64), padded("gold", 64));
    EXPECT_EQ(fieldAt(r0, 292, 64), padded("fsetA", 64));
    const MetricKey k0 = keyAt(r0, 356);
    EXPECT_EQ(k0.nodeID, testsupport::keyChain64({"cluster1.example"}));
    EXPECT_EQ(k0.metricClusterID, testsupport::keyChain64({"fs1", "system", "gold", "fsetA"}));
    EXPECT_EQ(k0.sensorID, 81);
    EXPECT_EQ(bigEndianRun(r0, 368, 8, 8), (std::vector<uint64_t>{101, 102, 103, 104, 105, 106, 107, 108}));
    EXPECT_EQ(fieldAt(r1, 100, 64), padded("fs2", 64));
    EXPECT_EQ(fieldAt(r1, 292, 64), padded("reserved", 64));
    EXPECT_EQ(keyAt(r1, 356).metricClusterID, testsupport::keyChain64({"fs2", "data", "misc", "reserved"}));
    EXPECT_EQ(bigEndianRun(r1, 368, 8, 8), (std::vector<uint64_t>{201, 202, 203, 204, 205, 206, 207, 208}));
}

TEST_F(QoSSensorTest, RowWithoutQsdlIsDroppedAndTheNextTakesItsRecord) {
    replies["kavqosfslist"] = {"kavqos:list:HEADER:version:qosLocalFileSystem\n", "kavqos:list:0:1:fs1\n",
                               "kavqos:list:0:1:fs2\n"};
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

}  // namespace
