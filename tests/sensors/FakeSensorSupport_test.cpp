/*
 * Tests the test support itself, by setting a FakeSensor and its metadata table against a real C++
 * struct. FakeRecord has the layout the default table is expected to describe, and kFakeLayout
 * holds its size and offsets. The layout checks must accept that pair and refuse copies of the
 * layout changed in one respect each, as well as a wrong number of layouts or a wrong set length.
 * The last test switches one sensor through its poll modes.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "ipfix/MetricKey.h"
#include "support/fake/FakeSensor.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {

// The record that FakeSensor::defaultTable describes.
struct FakeRecord {
    char nodeName[64];
    char sensorName[36];
    MetricKey key;
    uint64_t value;
};

// The compiler supplies these figures, padding included, so changing FakeRecord without the table
// makes the first test fail. The offsets stand in member order.
const RecordLayout kFakeLayout = {sizeof(FakeRecord),
                                  {offsetof(FakeRecord, nodeName), offsetof(FakeRecord, sensorName),
                                   offsetof(FakeRecord, key), offsetof(FakeRecord, value)}};

}  // namespace

TEST(SensorLayoutCheckTest, AgreeingTableAndRecordPass) {
    const auto table = FakeSensor::defaultTable();
    EXPECT_TRUE(tableMatchesLayout(table.data(), table.size(), kFakeLayout));

    FakeSensor sensor;
    sensor.setRecords(0, std::vector<uint8_t>(2 * sizeof(FakeRecord)));
    const dataSet_t* sets = sensor.getMetricData();
    ASSERT_NE(nullptr, sets);
    EXPECT_EQ(2u, sets[0].numSets);
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {kFakeLayout}, sets));
}

TEST(SensorLayoutCheckTest, DisagreementsAreReported) {
    auto table = FakeSensor::defaultTable();
    RecordLayout shifted = kFakeLayout;
    // Index 2 is key, which follows 64 + 36 = 100 bytes of names. The record size stays right, so
    // only the offset can disagree.
    shifted.offsets[2] = 104;
    EXPECT_FALSE(tableMatchesLayout(table.data(), table.size(), shifted));

    RecordLayout longer = kFakeLayout;
    longer.recordSize = 128;
    EXPECT_FALSE(tableMatchesLayout(table.data(), table.size(), longer));

    RecordLayout missingRow = kFakeLayout;
    missingRow.offsets.pop_back();
    EXPECT_FALSE(tableMatchesLayout(table.data(), table.size(), missingRow));

    // Two virtual sensors checked against one layout, and a poll whose setLength disagrees.
    table.insert(table.end(), table.begin(), table.end());
    FakeSensor twoVirtual(SensorID::TestSensor1, table, {4, 4});
    // The doubled table describes two virtual sensors of four rows each, and each needs a layout
    // of its own.
    EXPECT_FALSE(sensorMatchesLayouts(twoVirtual, {kFakeLayout}));
    EXPECT_TRUE(sensorMatchesLayouts(twoVirtual, {kFakeLayout, kFakeLayout}));
    // The first length, 120, agrees and the second, 112, does not: one bad set is enough to fail.
    dataSet_t wrong[2] = {{1, 120, nullptr}, {1, 112, nullptr}};
    EXPECT_FALSE(sensorMatchesLayouts(twoVirtual, {kFakeLayout, kFakeLayout}, wrong));
}

TEST(FakeSensorTest, PollModes) {
    FakeSensor sensor;
    sensor.setRecords(0, std::vector<uint8_t>(3 * 120 + 5));  // a partial record is not counted
    EXPECT_EQ(3u, sensor.getMetricData()[0].numSets);
    sensor.setPollMode(FakeSensor::PollMode::Empty);
    EXPECT_EQ(0u, sensor.getMetricData()[0].numSets);
    sensor.setPollMode(FakeSensor::PollMode::Null);
    EXPECT_EQ(nullptr, sensor.getMetricData());
    // The poll that returned null is counted too.
    EXPECT_EQ(3, sensor.pollCalls);
}
