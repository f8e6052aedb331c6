// Kernel statistics files as other kernel versions (or a racing reader) write
// them: the sensors take what they know and drop what they cannot read
// whole, without taking values from the wrong column or line.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sensors/LineScanner.h"
#include "sensors/linux/CpuStatParser.h"
#include "sensors/linux/DiskstatParser.h"
#include "sensors/linux/HDDTempParser.h"
#include "sensors/linux/SensorCPU.h"
#include "sensors/linux/SensorDiskstat.h"
#include "sensors/linux/SensorLoad.h"
#include "sensors/linux/SensorMemory.h"
#include "sensors/linux/SensorNetstat.h"
#include "sensors/linux/SensorNetwork.h"
#include "support/SensorRecordCheck.h"

namespace {

std::string driftFixture(const std::string& name) {
    std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/fuzz/drift/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The device names of a poll's disk records, and their eleven counters.
struct DiskRecords {
    std::vector<std::string> names;
    std::vector<std::vector<uint64_t>> counters;
};

DiskRecords diskRecords(const dataSet_t* set) {
    DiskRecords result;
    for (uint32_t i = 0; i < set->numSets; ++i) {
        const char* rec = static_cast<const char*>(set->data) + i * set->setLength;
        result.names.push_back(std::string(rec + 100).c_str());
        std::vector<uint64_t> values;
        for (size_t c = 0; c < DISKSTAT_COUNTER_COUNT; ++c)
            values.push_back(be64At(rec, 120 + 8 * c));
        result.counters.push_back(values);
    }
    return result;
}

// A new sensor of type Sensor polled once over the fixture, written to path.
template <class Sensor>
const dataSet_t* pollOnce(Sensor& sensor, const std::string& path, const std::string& fixture) {
    rewriteInPlace(path, driftFixture(fixture));
    return sensor.init() == 0 ? sensor.getMetricData() : nullptr;
}

using KernelFormatDrift = ProcSensorTest;

TEST_F(KernelFormatDrift, DiskstatsOfEveryFieldCountGiveTheFirstElevenCounters) {
    const std::vector<uint64_t> sda = {1200, 30, 98000, 4500, 800, 10, 64000, 2000, 0, 3100, 6500};
    struct Case {
        const char* fixture;
        std::vector<std::string> devices;
    };
    const Case cases[] = {
        {"diskstats_14_fields", {"sda", "sdb"}},      // up to 4.17
        {"diskstats_18_fields", {"sda", "nvme0n1"}},  // 4.18: discard counters
        {"diskstats_20_fields", {"sda", "nvme0n1"}},  // 5.5: flush counters
        // A partition line of the old four-counter form and a line cut short
        // after its tenth counter are dropped; the lines around them are not.
        {"diskstats_short_line", {"sda", "sdc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        SensorDiskstat sensor(dir.file("diskstats"));
        const dataSet_t* set = pollOnce(sensor, dir.file("diskstats"), c.fixture);
        ASSERT_NE(set, nullptr);
        DiskRecords polled = diskRecords(set);
        EXPECT_EQ(polled.names, c.devices);
        ASSERT_FALSE(polled.counters.empty());
        EXPECT_EQ(polled.counters[0], sda);

        // The disk temperature sensor chooses its disks from the same file.
        const std::string text = driftFixture(c.fixture);
        std::string name;
        EXPECT_TRUE(HDDTemp::isMeasuredDisk(text.substr(0, text.find('\n')), name));
        EXPECT_EQ(name, "sda");
    }
    DiskstatLine line;
    EXPECT_FALSE(parseDiskstatLine("   8       1 sda1 600 49000 400 32000", line));
    EXPECT_FALSE(parseDiskstatLine("   8      16 sdb 5 0 40 3 0 0 0 0 0 4", line));
}

// /proc/stat of a machine with thousands of interrupt lines.
std::string statWithLongIntrLine(uint64_t cpuScale, uint64_t& intrTotal) {
    std::string intr = "intr " + std::to_string(intrTotal);
    while (intr.size() < 100 * 1024) intr += " 0 17 4 123456";
    return "cpu  " + std::to_string(100 * cpuScale) + " 0 " + std::to_string(50 * cpuScale) + " " +
           std::to_string(850 * cpuScale) + " 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n" + intr +
           "\nctxt 987654\nbtime 1700000000\n";
}

TEST_F(KernelFormatDrift, StatWithA100KilobyteIntrLineIsReadWhole) {
    uint64_t intrTotal = 112233445566;
    std::string path = dir.file("stat");
    rewriteInPlace(path, statWithLongIntrLine(1, intrTotal));
    SensorCPU sensor(path);
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    intrTotal += 1000;
    rewriteInPlace(path, statWithLongIntrLine(2, intrTotal));
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    // The totals after the long line, and the shares of 100 user, 50 system, 850 idle.
    // Interrupts at 112, context switches at 120, the shares from 128 on.
    EXPECT_EQ(be64At(set->data, 112), intrTotal);
    EXPECT_EQ(be64At(set->data, 120), 987654u);
    EXPECT_EQ(be32At(set->data, 128 + 4 * CPU_USER), 1000u);
    EXPECT_EQ(be32At(set->data, 128 + 4 * CPU_SYSTEM), 500u);
    EXPECT_EQ(be32At(set->data, 128 + 4 * CPU_IDLE), 8500u);
}

TEST_F(KernelFormatDrift, StatWithoutTheAllCpuLineGivesNoShares) {
    std::string path = dir.file("stat");
    rewriteInPlace(path, driftFixture("stat_without_cpu_line"));
    SensorCPU sensor(path);
    ASSERT_EQ(sensor.init(), 0);
    for (int poll = 0; poll < 3; ++poll) {
        const dataSet_t* set = sensor.getMetricData();
        ASSERT_NE(set, nullptr);
        // The per-CPU lines are not taken for the all-CPU line.
        EXPECT_EQ(set->numSets, 0u);
    }
    ProcStatSample sample;
    forEachLineOf(driftFixture("stat_without_cpu_line"), [&](std::string_view line) { parseProcStatLine(line, sample); });
    EXPECT_EQ(std::vector<uint64_t>(std::begin(sample.cpu), std::end(sample.cpu)), std::vector<uint64_t>(NUM_CPU_VALS, 0));
    EXPECT_EQ(sample.interrupts, 114930548u);
    EXPECT_EQ(sample.contexts, 1990473u);
}

// Interface name and the 16 counters of each record of a poll.
std::vector<std::pair<std::string, std::vector<uint64_t>>> netRecords(const AbstractSensor& sensor,
                                                                       const dataSet_t* set) {
    std::vector<std::pair<std::string, std::vector<uint64_t>>> result;
    for (uint32_t i = 0; i < set->numSets; ++i) {
        const RecordFields rec(sensor, set, i);
        std::vector<uint64_t> counters;
        for (size_t c = 0; c < 16; ++c) counters.push_back(rec.value(c));
        result.emplace_back(rec.text(10100), counters);  // netdev_name
    }
    return result;
}

TEST_F(KernelFormatDrift, NetDevNamesAndCountersAsNewerKernelsWriteThem) {
    using Counters = std::vector<uint64_t>;
    const Counters lo = {3267, 29, 0, 0, 0, 0, 0, 0, 3267, 29, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* fixture;
        std::vector<std::pair<std::string, Counters>> records;
    };
    const Case cases[] = {
        // A receive byte count wide enough to close the gap after the colon.
        {"net_dev_counter_touching_colon",
         {{"lo", lo}, {"eth0", {1234567890123, 9876543, 0, 2, 0, 0, 0, 17, 987654321098, 7654321, 0, 0, 0, 0, 0, 0}}}},
        // Names of the longest length the kernel allows, one of them with the
        // counter touching its colon.
        {"net_dev_15_char_name",
         {{"verylongname015", {100, 1, 0, 0, 0, 0, 0, 0, 200, 2, 0, 0, 0, 0, 0, 0}},
          {"enp0s31f6-vlan2", {55, 5, 0, 0, 0, 0, 0, 0, 66, 6, 0, 0, 0, 0, 0, 0}}}},
        // A line cut off in the middle (a read racing the kernel) is dropped.
        {"net_dev_truncated_line", {{"lo", lo}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        SensorNetwork sensor(dir.file("dev"));
        const dataSet_t* set = pollOnce(sensor, dir.file("dev"), c.fixture);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(netRecords(sensor, set), c.records);
    }
}

// Reads the value fields (those after the metric key) of every record.
bool valuesAllZero(const AbstractSensor& sensor, const dataSet_t* set) {
    size_t offset = 0;
    for (const FieldSpecifier& field : *sensor.getMetricDataDef()) {
        offset += field.fieldLen;
        if (field.fieldType == metric_key) break;
    }
    for (uint32_t i = 0; i < set->numSets; ++i) {
        const unsigned char* rec = static_cast<const unsigned char*>(set->data) + i * set->setLength;
        for (size_t b = offset; b < set->setLength; ++b)
            if (rec[b] != 0) return false;
    }
    return true;
}

// An empty file (a kernel without the statistics, a truncated fixture)
// invents nothing: no record, or records whose values are all zero.
TEST_F(KernelFormatDrift, EmptyFilesInventNothing) {
    std::string path = dir.file("empty");
    rewriteInPlace(path, "");
    std::vector<AbstractSensor*> sensors = {new SensorLoad(path),    new SensorCPU(path),      new SensorMemory(path),
                                            new SensorNetstat(path), new SensorDiskstat(path), new SensorNetwork(path)};
    for (AbstractSensor* sensor : sensors) {
        SCOPED_TRACE(sensor->getName());
        ASSERT_EQ(sensor->init(), 0);
        for (int poll = 0; poll < 2; ++poll) {
            const dataSet_t* set = sensor->getMetricData();
            if (set == nullptr) continue;
            if (set->numSets > 0) {
                EXPECT_TRUE(valuesAllZero(*sensor, set));
            }
        }
        EXPECT_EQ(sensor->shutdown(), 0);
        delete sensor;
    }
    // The sensors that report deltas or one record per item report none.
    for (AbstractSensor* sensor : {static_cast<AbstractSensor*>(new SensorCPU(path)),
                                   static_cast<AbstractSensor*>(new SensorDiskstat(path)),
                                   static_cast<AbstractSensor*>(new SensorNetwork(path))}) {
        SCOPED_TRACE(sensor->getName());
        ASSERT_EQ(sensor->init(), 0);
        sensor->getMetricData();
        const dataSet_t* set = sensor->getMetricData();
        EXPECT_TRUE(set == nullptr || set->numSets == 0u);
        delete sensor;
    }
}

}  // namespace
