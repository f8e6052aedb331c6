/*
 * Tests a sensor that lists InfiniBand ports with a status tool and reads their counters from a
 * sysfs tree, both replaced by files in a temporary directory. The tool runs in init() and again
 * at each poll; ports shown as active are looked up in the tree and become one record each.
 * Changing the listing, the counter files or the script between calls shows what the sensor takes
 * over and what it keeps. A complete listing replaces the known ports, while one broken off by a
 * signal must not.
 */
#include "sensors/linux/SensorInfiniband.h"

#include <gtest/gtest.h>

#include "sensors/linux/Linux2TestUtil.h"
#include "support/SensorRecordCheck.h"
#include "support/SignalAction.h"
#include "support/fake/SensorLayoutCheck.h"
#include "util/FNV1AHash.h"

using linux2test::countLines;
using namespace std::chrono_literals;

namespace {

// The order is that of the counters in the record and in the metric table. Tests derive the
// expected values, offsets and ids from the index, so entries must not be moved or sorted.
const char* const counterNames[16] = {
    "excessive_buffer_overrun_errors", "link_downed",       "link_error_recovery",
    "local_link_integrity_errors",     "port_rcv_constraint_errors", "port_rcv_data",
    "port_rcv_errors",                 "port_rcv_packets",  "port_rcv_remote_physical_errors",
    "port_rcv_switch_relay_errors",    "port_xmit_constraint_errors", "port_xmit_data",
    "port_xmit_discards",              "port_xmit_packets", "symbol_error",
    "VL15_dropped"};
// Indexes into counterNames, to be adjusted if that list changes.
constexpr size_t RCV_ERRORS = 6, XMIT_DATA = 11, SYMBOL_ERROR = 14;
constexpr uint16_t netdev_name = 10100;

// A fake status tool printing "listing", and a sysfs tree of counter files.
class SensorInfinibandTest : public ::testing::Test {
protected:
    void SetUp() override {
        linux2test::installFake("linux2_ibstatus.sh", tool);
        setListing(linux2test::fixture("Infiniband_mixed.reply"));
        // mlx4_0 port 1: counter i holds 1000 + i; a 64-bit file for port_xmit_data.
        for (size_t i = 0; i < 16; ++i) counterFile("mlx4_0", 1, "counters", counterNames[i], std::to_string(1000 + i));
        counterFile("mlx4_0", 1, "counters_ext", "port_xmit_data_64", "123456789012345\n");
        // mlx5_0 port 1: counter i holds 2000 + i, except a missing and a garbled file.
        for (size_t i = 0; i < 16; ++i) {
            // symbol_error gets no file at all, while the port_rcv_errors file written here is
            // overwritten below with text that is no number.
            if (i != SYMBOL_ERROR) counterFile("mlx5_0", 1, "counters", counterNames[i], std::to_string(2000 + i) + "\n");
        }
        counterFile("mlx5_0", 1, "counters", counterNames[RCV_ERRORS], "n/a\n");
        // The down port has files too; it must not be reported.
        counterFile("mlx4_0", 2, "counters", "symbol_error", "7\n");
        log = captureLogOf(sensor);
    }

    // Takes effect the next time the sensor runs the tool, at init() or at a poll.
    void setListing(const std::string& text) { linux2test::writeFileAt(dir.file("tool/listing"), text); }
    // Writes one counter where the sensor looks for it, for example
    // sys/mlx4_0/ports/1/counters/symbol_error.
    void counterFile(const std::string& dev, int port, const std::string& sub, const std::string& name,
                     const std::string& text) {
        linux2test::writeFileAt(dir.file("sys/" + dev + "/ports/" + std::to_string(port) + "/" + sub + "/" + name),
                                text);
    }
    RecordFields record(const dataSet_t* set, uint32_t index) const { return RecordFields(sensor, set, index); }

    // The sensor is built from dir and tool, so both must stay declared before it.
    testsupport::TempDir dir;
    std::string tool = dir.file("tool/ibstatus");
    SensorInfiniband sensor{tool, dir.file("sys"), 5000ms};
    CapturingLogger* log = nullptr;  // owned by the sensor
};

}  // namespace

TEST_F(SensorInfinibandTest, TableAndRecordLayoutAgree) {
    ASSERT_EQ(sensor.init(), 0);
    std::vector<size_t> offsets = {0, 64, 100, 132};
    // The 32-byte port name at 100 is followed by the key at 132. Sixteen counters from 144 put
    // the last at 144 + 8 * 15 = 264 and the end at 272.
    for (size_t i = 0; i < 16; ++i) offsets.push_back(144 + 8 * i);
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{272, offsets}}, sensor.getMetricData()));
    std::vector<uint16_t> ids;
    for (const FieldSpecifier& f : *sensor.getMetricDataDef()) ids.push_back(f.fieldType);
    std::vector<uint16_t> expected = {100, 101, 10100, 106};
    for (uint16_t id = 10120; id <= 10135; ++id) expected.push_back(id);
    EXPECT_EQ(ids, expected);
    // Rows 4 to 19 are named after the counter files.
    const dataSet_t* meta = sensor.getMetaData();
    const MetricsMetadata* rows = static_cast<const MetricsMetadata*>(meta->data);
    // Row i + 4, because node, sensor, port name and key come first.
    for (size_t i = 0; i < 16; ++i) EXPECT_STREQ(rows[4 + i].metricName, counterNames[i]);
    EXPECT_TRUE(factoryKnows({SensorID::Infiniband}));
}

TEST_F(SensorInfinibandTest, ActivePortsInDeviceOrderWithTheirCounters) {
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(sensor.getStatus(), 0);
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 2u);
    ASSERT_EQ(set->setLength, 272u);
    const RecordFields mlx4 = record(set, 0);
    const RecordFields mlx5 = record(set, 1);
    EXPECT_EQ(mlx4.text(netdev_name), "mlx4_0_port_1");
    EXPECT_EQ(mlx5.text(netdev_name), "mlx5_0_port_1");
    EXPECT_EQ(mlx4.text(sensor_name), "Infiniband");

    for (size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(counterNames[i]);
        // The plain port_xmit_data file holds 1011, so reading it instead of the 64-bit one would
        // show.
        uint64_t want4 = i == XMIT_DATA ? 123456789012345u : 1000 + i;  // the 64-bit file is preferred
        // Both ports are read in one poll, so a value left over from the first port would show up
        // as 1006 or 1014.
        uint64_t want5 = (i == SYMBOL_ERROR || i == RCV_ERRORS) ? 0 : 2000 + i;  // unreadable: 0, not mlx4's value
        EXPECT_EQ(mlx4.value(i), want4);
        EXPECT_EQ(mlx5.value(i), want5);
    }
    // The rest of the array is zero, and the hash covers all 32 bytes of the name field, not just
    // the 13 characters.
    char field[32] = "mlx5_0_port_1";
    EXPECT_EQ(mlx5.key().metricClusterID, FNV1AHash32(field, 32));
    EXPECT_EQ(mlx5.key().sensorID, SensorID::Infiniband);
    EXPECT_EQ(mlx5.key().metricID, 0);
    char node[MAX_NODE_NAME_LEN];
    EXPECT_EQ(mlx5.key().nodeID, AbstractSensor::getNodeID(node, sizeof(node)));
}

TEST_F(SensorInfinibandTest, PortsFollowTheToolFromPollToPoll) {
    ASSERT_EQ(sensor.init(), 0);
    // mlx5_0 is the second record here and the only one further down. Its key must stay the same,
    // so it may depend on the name but not on the position.
    uint32_t key = record(sensor.getMetricData(), 1).key().metricClusterID;

    setListing(linux2test::fixture("Infiniband_no_active.reply"));
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    // A complete listing without an active port clears the known ports, which shows as status -1
    // until one is active again.
    EXPECT_EQ(sensor.getStatus(), -1);

    setListing("Infiniband device 'mlx5_0' port 1 status:\n\tstate:\t\t 4: ACTIVE\n");
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(record(set, 0).key().metricClusterID, key);
    EXPECT_EQ(sensor.getStatus(), 0);
}

TEST_F(SensorInfinibandTest, DevicesWithoutActivePortStart) {
    setListing(linux2test::fixture("Infiniband_no_active.reply"));
    EXPECT_EQ(sensor.init(), 0);
    // The status is already -1 before the first poll. Listed devices are enough for init() to
    // succeed, whereas an empty listing makes it fail.
    EXPECT_EQ(sensor.getStatus(), -1);
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
}

TEST_F(SensorInfinibandTest, NoDeviceOrNoToolFailsInit) {
    setListing("");
    EXPECT_EQ(sensor.init(), -1);

    SensorInfiniband missing(dir.file("tool/none"), dir.file("sys"));
    CapturingLogger* missingLog = captureLogOf(missing);
    EXPECT_EQ(missing.init(), -1);
    EXPECT_EQ(missing.getMetricData()->numSets, 0u);
    // Logged twice, once by init() and once by the poll: a failed init() does not stop
    // getMetricData() from trying the tool again and returning an empty set.
    EXPECT_EQ(missingLog->count(LogNameSpace::esError, "populateIBDevMap: unable to execute " + dir.file("tool/none")),
              2u);
}

TEST_F(SensorInfinibandTest, DeviceNameCannotLeaveTheSysfsTree) {
    // A counter tree outside the sysfs root that a name like ".." would reach.
    linux2test::writeFileAt(dir.file("ports/1/counters/symbol_error"), "666\n");
    // The bad name comes first, so skipping it must not end the reading of the list.
    setListing("Infiniband device '..' port 1 status:\n\tstate:\t\t 4: ACTIVE\n"
               "Infiniband device 'mlx5_0' port 1 status:\n\tstate:\t\t 4: ACTIVE\n");
    ASSERT_EQ(sensor.init(), 0);
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(record(set, 0).text(netdev_name), "mlx5_0_port_1");
    EXPECT_GE(countLines(*log, LogNameSpace::esError), 1u);
}

TEST_F(SensorInfinibandTest, HangingToolIsCutOff) {
    SensorInfiniband quick(tool, dir.file("sys"), 1500ms);
    CapturingLogger* quickLog = captureLogOf(quick);
    ASSERT_EQ(quick.init(), 0);
    // Only now, since init() runs the same tool and would be cut off as well.
    linux2test::writeFileAt(dir.file("tool/hang"), "");
    EXPECT_EQ(quick.getMetricData()->numSets, 0u);
    EXPECT_EQ(countLines(*quickLog, LogNameSpace::esError), 1u);
}

TEST_F(SensorInfinibandTest, ToolEndedBySignalKeepsThePortsKnown) {
    ASSERT_EQ(sensor.init(), 0);
    // Killed after the first device, before the other active port.
    linux2test::writeFileAt(tool, "#!/bin/sh\nhead -n 8 \"$(dirname \"$0\")/listing\"\nkill -KILL $$\n", 0755);
    // The broken listing gives no records, not even for the port it did show. Status 0 tells that
    // the ports found by init() are still held, since an empty port list would give -1.
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    EXPECT_EQ(sensor.getStatus(), 0);
    EXPECT_EQ(log->count(LogNameSpace::esError, tool + " was ended by signal 9"), 1u);
}

TEST_F(SensorInfinibandTest, ToolCutInsideALineWithItsStatusLostKeepsThePortsKnown) {
    ASSERT_EQ(sensor.init(), 0);
    // Where SIGCHLD is ignored the kill goes unseen: only the cut device
    // line shows that the listing did not end.
    testsupport::SignalAction sigchld(SIGCHLD, SIG_IGN);
    // Set after init(), so the ports are first learned from an ordinary run.
    ASSERT_TRUE(sigchld.ok());
    // The printf ends without a newline, which leaves the last line visibly unfinished.
    linux2test::writeFileAt(tool,
                            "#!/bin/sh\nhead -n 8 \"$(dirname \"$0\")/listing\"\n"
                            "printf \"Infiniband device 'mlx4_0' po\"\nkill -KILL $$\n",
                            0755);
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    EXPECT_EQ(sensor.getStatus(), 0);
    EXPECT_EQ(log->count(LogNameSpace::esError, tool + " stopped inside a line, its exit status unknown"), 1u);
    EXPECT_EQ(countLines(*log, LogNameSpace::esError), 1u);
}
