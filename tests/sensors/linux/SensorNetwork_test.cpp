/*
 * Points a SensorNetwork at an interface table in a temporary file and checks the records, status
 * and log lines that come back. SetUp writes the fixture text and installs a capturing logger; a
 * test then calls init() once and fetches data sets, mostly through poll(), which also sets a
 * filter. record() and names() decode a set for comparison. Several tests rewrite the file between
 * polls, so the same initialised sensor has to cope with new content. The log counts add up over a
 * whole test, which makes the order of polls and counts matter.
 */
#include "sensors/linux/SensorNetwork.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sensors/linux/Linux2TestUtil.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/SensorLayoutCheck.h"
#include "util/FNV1AHash.h"

using linux2test::countLines;

namespace {

// Elements of the name and of the counters the tests read by name.
enum : uint16_t { netdev_name = 10100, bytes_r = 10101, bytes_s = 10111, packets_s = 10112 };

class SensorNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        rewriteInPlace(netFile, linux2test::fixture("Network.reply"));
        log = captureLogOf(sensor);
        nodeID = AbstractSensor::getNodeID(nodeName, sizeof(nodeName));
    }

    // Sets the filter on every call, so a test can poll under several filters in a row without
    // calling init() again.
    const dataSet_t* poll(const std::string& filterText = "") {
        sensor.setFilter(filterText);
        return sensor.getMetricData();
    }

    RecordFields record(const dataSet_t* set, uint32_t index) const { return RecordFields(sensor, set, index); }
    std::vector<std::string> names(const dataSet_t* set) const {
        std::vector<std::string> result;
        for (uint32_t i = 0; i < set->numSets; ++i) result.push_back(record(set, i).text(netdev_name));
        return result;
    }

    // Declaration order matters here: the path needs dir, and the sensor is constructed from the
    // path. The sensor exists before SetUp writes the file, so init() belongs in the test body.
    testsupport::TempDir dir;
    std::string netFile = dir.file("net_dev");
    SensorNetwork sensor{netFile};
    CapturingLogger* log = nullptr;  // owned by the sensor
    // Holds no value until SetUp passes it to getNodeID; the node name in the records is then
    // compared with it.
    char nodeName[MAX_NODE_NAME_LEN];
    uint32_t nodeID = 0;
};

// Forty characters long. The 31 that fit a 32-byte field with its closing NUL end in "012345678".
const std::string longName = "verylonginterfacename_0123456789abcdefgh";

}  // namespace

TEST_F(SensorNetworkTest, TableAndRecordLayoutAgree) {
    ASSERT_EQ(sensor.init(), 0);
    const dataSet_t* set = sensor.getMetricData();
    // The name field takes 32 bytes at 100 and the metric key 12 at 132, so the sixteen 8-byte
    // counters start at 144. The last one starts at 264 and ends at 272, the record length.
    EXPECT_TRUE(sensorMatchesLayouts(
        sensor, {{272, {0, 64, 100, 132, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224,
                                              232, 240, 248, 256, 264}}},
        set));
    std::vector<uint16_t> ids;
    for (const FieldSpecifier& f : *sensor.getMetricDataDef()) ids.push_back(f.fieldType);
    EXPECT_EQ(ids, (std::vector<uint16_t>{100, 101, 10100, 106, 10101, 10102, 10103, 10104, 10105, 10106, 10107,
                                          10108, 10111, 10112, 10113, 10114, 10115, 10116, 10117, 10118}));
    EXPECT_TRUE(factoryKnows({SensorID::Network}));
}

TEST_F(SensorNetworkTest, EveryInterfaceInFileOrderWithBigEndianCounters) {
    ASSERT_EQ(sensor.init(), 0);
    const dataSet_t* set = poll();
    ASSERT_EQ(set->setLength, 272u);
    EXPECT_EQ(names(set), (std::vector<std::string>{"lo", "eth0", "eth1", "ib0", longName.substr(0, 31)}));

    const RecordFields lo = record(set, 0);
    EXPECT_EQ(lo.text(node_name), nodeName);
    EXPECT_EQ(lo.text(sensor_name), "Network");
    EXPECT_EQ(lo.number(bytes_r), 3267u);
    // The eight receive counters come first, so packets_s is the tenth counter, not the second.
    EXPECT_EQ(lo.number(packets_s), 29u);

    // The sixteen counters in column order.
    const RecordFields eth0 = record(set, 1);
    for (uint64_t i = 0; i < 16; ++i) EXPECT_EQ(eth0.value(i), i + 1) << "column " << i;
    // The largest 64-bit value shows that no counter passes through a signed or narrower type.
    EXPECT_EQ(record(set, 2).number(bytes_r), UINT64_MAX);

    // The key is in host order and hashes the whole zero-padded name field.
    char field[32] = "eth0";
    EXPECT_EQ(eth0.key().nodeID, nodeID);
    EXPECT_EQ(eth0.key().metricClusterID, FNV1AHash32(field, 32));
    EXPECT_EQ(eth0.key().sensorID, SensorID::Network);
    EXPECT_EQ(eth0.key().metricID, 0);
    EXPECT_EQ(countLines(*log, LogNameSpace::esError), 0u);
}

TEST_F(SensorNetworkTest, LongNameIsCutTo31CharactersInNameAndKey) {
    ASSERT_EQ(sensor.init(), 0);
    const dataSet_t* set = poll();
    ASSERT_EQ(set->numSets, 5u);
    const RecordFields rec = record(set, 4);
    // Zeroed first, so that copying 31 characters leaves the NUL in the last byte. Both the raw
    // field and the hash cover all 32 bytes.
    char field[32] = {};
    std::memcpy(field, longName.data(), 31);
    EXPECT_EQ(rec.field(netdev_name), std::string(field, 32));
    EXPECT_EQ(rec.key().metricClusterID, FNV1AHash32(field, 32));
    EXPECT_EQ(rec.number(bytes_s), 2u);
}

TEST_F(SensorNetworkTest, FilterLeavesOutMatchingInterfaces) {
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(names(poll("netdev_name=eth.*")),
              (std::vector<std::string>{"lo", "ib0", longName.substr(0, 31)}));
    EXPECT_EQ(log->count(LogNameSpace::esDebug, "Data for key eth1 wasn't used because of filter eth.*"), 1u);
    // The filter sees the interface's whole name, not the cut one.
    EXPECT_EQ(names(poll("netdev_name=verylong.*h")), (std::vector<std::string>{"lo", "eth0", "eth1", "ib0"}));
    // The pattern has to match the whole name: "eth" alone fits neither eth0 nor eth1.
    EXPECT_EQ(poll("netdev_name=eth")->numSets, 5u);
    // The pattern would match anything, but it names another element, so no interface is left out.
    EXPECT_EQ(poll("mountPoint=.*")->numSets, 5u);
    EXPECT_EQ(poll("netdev_name=.*")->numSets, 0u);  // all left out: still a good poll
    EXPECT_EQ(sensor.getStatus(), 0);
}

TEST_F(SensorNetworkTest, InvalidPatternReportsEverythingAndIsLoggedOnce) {
    ASSERT_EQ(sensor.init(), 0);
    // poll() sets the same filter text again each time, and still the bad pattern may add only one
    // error over the three polls.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(poll("netdev_name=eth[")->numSets, 5u);
    EXPECT_EQ(countLines(*log, LogNameSpace::esError), 1u);
}

TEST_F(SensorNetworkTest, UnexpectedHeaderFailsEveryPollUntilMended) {
    ASSERT_EQ(sensor.init(), 0);
    std::string text = linux2test::fixture("Network.reply");
    std::string renamed = text;
    // The 5 is the length of "colls". If the fixture lacked the word, find would return npos and
    // replace would throw.
    renamed.replace(renamed.find("colls"), 5, "collisions");
    rewriteInPlace(netFile, renamed);
    EXPECT_EQ(poll()->numSets, 0u);
    EXPECT_EQ(poll()->numSets, 0u);
    // Unlike a bad filter pattern, a bad header is logged on each poll that meets it.
    EXPECT_EQ(log->count(LogNameSpace::esError, "Unexpected content in " + netFile), 2u);

    // Other spacing, same columns: accepted.
    std::string respaced = text;
    respaced.replace(respaced.find("packets errs"), 12, "packets   errs");
    rewriteInPlace(netFile, respaced);
    EXPECT_EQ(poll()->numSets, 5u);

    rewriteInPlace(netFile, "Inter-|   Receive\n");
    EXPECT_EQ(poll()->numSets, 0u);
    // The total rises from 2 to 3, which also shows that the respaced header added no error.
    EXPECT_EQ(log->count(LogNameSpace::esError, "Unexpected content in " + netFile), 3u);
}

TEST_F(SensorNetworkTest, FileIsReadAnewEachPollAndKeysStayTheSame) {
    ASSERT_EQ(sensor.init(), 0);
    const dataSet_t* first = poll();
    ASSERT_EQ(first->numSets, 5u);
    // Copied to a local before the next poll, so the comparison does not depend on the first set
    // outliving it.
    uint32_t key = record(first, 1).key().metricClusterID;
    std::string text = linux2test::fixture("Network.reply");
    text.replace(text.find("eth0: 1 "), 8, "eth0: 99 ");
    rewriteInPlace(netFile, text);
    const dataSet_t* second = poll();
    ASSERT_EQ(second->numSets, 5u);
    EXPECT_EQ(record(second, 1).number(bytes_r), 99u);
    EXPECT_EQ(record(second, 1).key().metricClusterID, key);
}

TEST_F(SensorNetworkTest, MissingFile) {
    SensorNetwork missing(dir.file("no_such_file"));
    CapturingLogger* missingLog = captureLogOf(missing);
    EXPECT_EQ(missing.init(), -1);
    EXPECT_EQ(missing.getStatus(), -1);
    // Even after a failed init() the caller gets a set without records, not a null pointer.
    const dataSet_t* set = missing.getMetricData();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->numSets, 0u);
    // One message in total for init() and the poll after it.
    EXPECT_EQ(missingLog->count(LogNameSpace::esError, "Could not read from " + dir.file("no_such_file")), 1u);
}

TEST_F(SensorNetworkTest, UnreadableFileIsReportedAsSuchOnEveryPoll) {
    // A directory opens but cannot be read: not a layout problem.
    SensorNetwork unreadable(dir.file(""));
    CapturingLogger* unreadableLog = captureLogOf(unreadable);
    ASSERT_EQ(unreadable.init(), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(unreadable.getMetricData()->numSets, 0u);
    EXPECT_EQ(unreadableLog->count(LogNameSpace::esError, "Could not read from " + dir.file("")), 2u);
    // Counting the errors of any text rules out an "Unexpected content" message beside the read
    // error.
    EXPECT_EQ(countLines(*unreadableLog, LogNameSpace::esError), 2u);
}

TEST_F(SensorNetworkTest, ShutdownClosesTheFile) {
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(sensor.shutdown(), 0);
    EXPECT_EQ(sensor.getStatus(), -1);
    // Polling after shutdown is allowed and yields an empty set.
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
}
