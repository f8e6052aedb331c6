// Golden output of the sensors that read one kernel file: each sensor polled
// over its fixture texts in turn, then over an unreadable file; the metric
// table, the bytes of every record and the log lines are compared with
// tests/fixtures/linux/<sensor>.golden (see support/GoldenRecords.h for
// rewriting them).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensors/linux/Linux2TestUtil.h"
#include "sensors/linux/ProcFixture.h"
#include "sensors/linux/SensorCPU.h"
#include "sensors/linux/SensorDiskstat.h"
#include "sensors/linux/SensorInfiniband.h"
#include "sensors/linux/SensorLoad.h"
#include "sensors/linux/SensorMemory.h"
#include "sensors/linux/SensorNetstat.h"
#include "sensors/linux/SensorNetwork.h"
#include "support/GoldenRecords.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/CapturingLogger.h"

namespace {

// One sensor under test. The name in sensor serves as both the test's suffix and the golden file's
// name, so it must be unique and fit both uses.
struct GoldenCase {
    const char* sensor;
    std::function<std::unique_ptr<AbstractSensor>(const std::string& path)> make;
    std::vector<const char*> fixtures;  // under tests/fixtures, one per poll
};

// Gives the sensor constructors one common signature, so that the table can hold them as plain
// factories returning the base class.
template <class Sensor>
std::unique_ptr<AbstractSensor> make(const std::string& path) {
    return std::make_unique<Sensor>(path);
}

// One sensor object goes through its fixtures in the order given, so reordering them can change
// the records of values that depend on the previous poll, and with them the golden file.
const GoldenCase kCases[] = {
    {"Memory", make<SensorMemory>, {"linux/Memory_1.reply", "linux/Memory_2.reply"}},
    {"CPU", make<SensorCPU>, {"linux/CPU_1.reply", "linux/CPU_2.reply", "linux/CPU_3.reply"}},
    {"Load", make<SensorLoad>, {"linux/Load_1.reply", "linux/Load_2.reply", "linux/Load_garbled.reply"}},
    {"Netstat", make<SensorNetstat>, {"linux/Netstat_1.reply", "linux/Netstat_header_only.reply"}},
    {"Diskstat", make<SensorDiskstat>,
     {"linux/Diskstat_1.reply", "linux/Diskstat_2.reply", "linux/Diskstat_none.reply"}},
    {"Network", make<SensorNetwork>, {"linux/Network.reply"}},
};

class LinuxGolden : public ProcSensorTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(LinuxGolden, TableRecordsAndLogMatchTheGoldenFile) {
    const GoldenCase& c = GetParam();
    const std::string path = dir.file("source");
    // The source must exist before init(). The first round of the loop writes the same text again,
    // so the first poll still sees the first fixture.
    rewriteInPlace(path, testsupport::fixtureText(c.fixtures.front()));
    std::unique_ptr<AbstractSensor> sensor = c.make(path);
    // The log is captured before init(), so that lines logged there are part of the golden text.
    CapturingLogger* log = captureLogOf(*sensor);
    ASSERT_EQ(sensor->init(), 0);
    std::string got = testsupport::renderMetricRows(*sensor);
    for (const char* fixture : c.fixtures) {
        const std::string text = testsupport::fixtureText(fixture);
        // An empty text would turn the poll into one of an empty file, so the test stops here
        // instead of comparing its output.
        ASSERT_FALSE(text.empty()) << fixture;
        rewriteInPlace(path, text);
        got += std::string("poll ") + fixture + "\n" + testsupport::renderSensorBytes(*sensor, sensor->getMetricData());
    }
    // A directory in the file's place: reading fails.
    sensor->shutdown();
    std::unique_ptr<AbstractSensor> unreadable = c.make(dir.path());
    CapturingLogger* unreadableLog = captureLogOf(*unreadable);
    // The result of init() is not asserted, as the source can't be read; what counts is the poll
    // that follows and the log of both.
    unreadable->init();
    got += "poll unreadable\n" + testsupport::renderSensorBytes(*unreadable, unreadable->getMetricData());
    // Log lines follow after the polls, first those of the working sensor, then those of the
    // unreadable one under their own heading. Moving either part changes the golden file.
    got += testsupport::renderLogLines(log->lines(), dir.path()) + "unreadable\n" + testsupport::renderLogLines(unreadableLog->lines(), dir.path());
    testsupport::expectMatchesGolden(got, std::string("linux/") + c.sensor + ".golden");
}

// The suffix makes tests such as Sensors/LinuxGolden.TableRecordsAndLogMatchTheGoldenFile/CPU.
// GoogleTest accepts letters, digits and underscores in it and needs each one to be unique.
INSTANTIATE_TEST_SUITE_P(Sensors, LinuxGolden, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.sensor); });

// The InfiniBand sensor reads a status tool's listing and a counter tree:
// two active ports, then other counter values, then no active port, then no tool.
using InfinibandGolden = ProcSensorTest;

TEST_F(InfinibandGolden, TableRecordsAndLogMatchTheGoldenFile) {
    using namespace std::chrono_literals;
    // The order matters to writeCounters, which skips index 14, symbol_error, for mlx5_0. Its loop
    // bound of 16 is the length of this list.
    const char* const counterNames[] = {
        "excessive_buffer_overrun_errors", "link_downed", "link_error_recovery", "local_link_integrity_errors",
        "port_rcv_constraint_errors", "port_rcv_data", "port_rcv_errors", "port_rcv_packets",
        "port_rcv_remote_physical_errors", "port_rcv_switch_relay_errors", "port_xmit_constraint_errors",
        "port_xmit_data", "port_xmit_discards", "port_xmit_packets", "symbol_error", "VL15_dropped"};
    const auto counterFile = [&](const std::string& port, const std::string& sub, const std::string& name,
                                 const std::string& text) {
        linux2test::writeFileAt(dir.file("sys/" + port + "/" + sub + "/" + name), text);
    };
    // Gives the counters distinct values, so that a mixed-up port or column shows. With base 1000,
    // port_rcv_data at index 5 is 1005 on mlx4_0 and 2005 on mlx5_0.
    const auto writeCounters = [&](uint64_t base) {
        for (uint64_t i = 0; i < 16; ++i) {
            counterFile("mlx4_0/ports/1", "counters", counterNames[i], std::to_string(base + i) + "\n");
            // mlx5_0 lacks symbol_error and has a garbled port_rcv_errors.
            if (i != 14) counterFile("mlx5_0/ports/1", "counters", counterNames[i], std::to_string(2 * base + i));
        }
        // This must come after the loop, which has just written a valid number, 2 * base + 6, to
        // the same file.
        counterFile("mlx5_0/ports/1", "counters", "port_rcv_errors", "n/a\n");
        // A 64-bit file is taken before the 32-bit one.
        counterFile("mlx4_0/ports/1", "counters_ext", "port_xmit_data_64", std::to_string(base * 1000000007) + "\n");
    };
    const std::string tool = dir.file("tool/ibstatus");
    linux2test::installFake("linux2_ibstatus.sh", tool);
    linux2test::writeFileAt(dir.file("tool/listing"), testsupport::fixtureText("linux/Infiniband_mixed.reply"));
    writeCounters(1000);
    // The down port has counters too, which no record may carry.
    counterFile("mlx4_0/ports/2", "counters", "symbol_error", "7\n");

    // The same sensor serves the next three polls, while the files beneath it are changed between
    // them.
    SensorInfiniband sensor(tool, dir.file("sys"), 5000ms);
    CapturingLogger* log = captureLogOf(sensor);
    ASSERT_EQ(sensor.init(), 0);
    std::string got = testsupport::renderMetricRows(sensor);
    got += "poll mixed\n" + testsupport::renderSensorBytes(sensor, sensor.getMetricData());
    writeCounters(3000);
    got += "poll other counters\n" + testsupport::renderSensorBytes(sensor, sensor.getMetricData());
    // The counter files stay as they are, so the change in this poll comes from the listing alone.
    linux2test::writeFileAt(dir.file("tool/listing"), testsupport::fixtureText("linux/Infiniband_no_active.reply"));
    got += "poll no active port\n" + testsupport::renderSensorBytes(sensor, sensor.getMetricData());

    // Nothing was installed at this path. A new sensor is used so that ports found by the first
    // one can't carry over, and its init() result is left unchecked.
    SensorInfiniband noTool(dir.file("tool/none"), dir.file("sys"), 5000ms);
    CapturingLogger* noToolLog = captureLogOf(noTool);
    noTool.init();
    got += "poll no tool\n" + testsupport::renderSensorBytes(noTool, noTool.getMetricData());
    got += testsupport::renderLogLines(log->lines(), dir.path()) + "no tool\n" + testsupport::renderLogLines(noToolLog->lines(), dir.path());
    testsupport::expectMatchesGolden(got, "linux/Infiniband.golden");
}

}  // namespace
