/*
 * Tests the reading of load averages, first as text given straight to the parser, then through a
 * sensor polling a file. The parser turns the three averages into whole hundredths and takes the
 * job count after the slash; what it cannot read stays 0. The sensor is initialised once and sends
 * exactly one record per poll, whatever the file holds.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "sensors/linux/LoadAvgParser.h"
#include "sensors/linux/SensorLoad.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {

struct LoadCase {
    const char* text;
    LoadAvgValues expected;
};

TEST(LoadAvgParser, ReadsAveragesInCentsAndJobsAfterTheSlash) {
    const LoadCase cases[] = {
        {"0.52 0.58 0.59 2/345 678\n", {52, 58, 59, 345}},
        {"0.00 1.07 12.50 1/1 1\n", {0, 107, 1250, 1}},
        // Half a cent rounds up.
        {"0.125 2.375 0.994 7/80 9", {13, 238, 99, 80}},
        // Reading stops at the first item that does not parse.
        {"0.52 abc 0.59 2/345 678\n", {52, 0, 0, 0}},
        {"0.52 0.58 0.59 x/345 678\n", {52, 58, 59, 0}},
        {"0.52 0.58\n", {52, 58, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    // 0.125 and 2.375 are exact in binary, so they really reach the halves 12.5 and 237.5 and test
    // the rounding to 13 and 238; 0.994 gives 99.4 and goes down.
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.text);
        LoadAvgValues v = parseLoadAvg(c.text);
        EXPECT_EQ(v.load1Min, c.expected.load1Min);
        EXPECT_EQ(v.load5Min, c.expected.load5Min);
        EXPECT_EQ(v.load15Min, c.expected.load15Min);
        EXPECT_EQ(v.jobs, c.expected.jobs);
    }
}

// Results are clamped, not wrapped: a negative load becomes 0 and 1e12 the 32-bit maximum.
// 42949672.0 gives 4294967200, just below that maximum of 4294967295, and must pass unchanged.
TEST(LoadAvgParser, CentiValuesStayInRange) {
    EXPECT_EQ(loadToCenti(-1.0), 0u);
    EXPECT_EQ(loadToCenti(1e12), UINT32_MAX);
    EXPECT_EQ(loadToCenti(42949672.0), 4294967200u);
}

using SensorLoadTest = ProcSensorTest;

TEST_F(SensorLoadTest, MetricTableAndRecordLayout) {
    SensorLoad sensor(dir.file("absent"));
    expectMetricTable(sensor, {
        nodeRow,
        sensorRow,
        keyRow,
        {"load1", 10020, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"load5", 10021, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"load15", 10022, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"jobs", 10023, DT_UINT_32, 4, SEMTYPE_QUANTITY},
    });
    // Four 4-byte values from 112 end at 128.
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{128, {0, 64, 100, 112, 116, 120, 124}}}));
}

TEST_F(SensorLoadTest, EachPollReadsTheCurrentContents) {
    std::string path = install("loadavg", "Load_1.reply");
    SensorLoad sensor(path);
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(sensor.getStatus(), 0);

    struct Poll {
        const char* fixture;
        uint32_t load1, load5, load15, jobs;
    };
    // The first fixture returns after the garbled one, so zeros from a failed read must not stick.
    const Poll polls[] = {
        {"Load_1.reply", 52, 58, 59, 345},
        {"Load_2.reply", 107, 1250, 0, 1000},
        // Unreadable contents still give a record, with 0 for what cannot be read.
        {"Load_garbled.reply", 0, 0, 0, 0},
        {"Load_1.reply", 52, 58, 59, 345},
    };
    for (const Poll& poll : polls) {
        SCOPED_TRACE(poll.fixture);
        rewriteInPlace(path, readLinuxFixture(poll.fixture));
        const dataSet_t* set = sensor.getMetricData();
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->numSets, 1u);
        ASSERT_EQ(set->setLength, 128u);
        // The key has cluster id 0, as there is only one record and no instance name to hash.
        expectRecordHeader(set->data, "Load", 100, 0, SensorID::Load);
        EXPECT_EQ(be32At(set->data, 112), poll.load1);
        EXPECT_EQ(be32At(set->data, 116), poll.load5);
        EXPECT_EQ(be32At(set->data, 120), poll.load15);
        EXPECT_EQ(be32At(set->data, 124), poll.jobs);
    }
    EXPECT_EQ(sensor.shutdown(), 0);
}

}  // namespace
