/*
 * Exercises a parser of block-device statistics lines on literal strings, then a sensor that turns
 * such a file into fixed-size binary records. The parser tests settle which lines are readable,
 * which device majors are dropped and what counts as I/O. The sensor tests rewrite a temporary
 * file between polls of one initialised sensor, so each poll has to reflect the current contents.
 * Expected records are compared offset by offset in one shared helper, which must change together
 * with the record layout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sensors/linux/DiskstatParser.h"
#include "sensors/linux/SensorDiskstat.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {

// Copies the plain array into a vector, so that one EXPECT_EQ compares all counters and prints
// both lists when they differ.
std::vector<uint64_t> countersOf(const DiskstatLine& d) { return {std::begin(d.counters), std::end(d.counters)}; }

TEST(DiskstatParser, ReadsElevenCountersOfOldAndNewLineForms) {
    const std::vector<uint64_t> sda = {1200, 30, 98000, 4500, 800, 10, 64000, 2000, 0, 3100, 6500};
    // The three forms carry 11, 15 and 17 counters. Only the first 11 are stored, so all three
    // must give the same result.
    const char* lines[] = {
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100 6500",
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100 6500 11 12 13 14",
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100 6500 11 12 13 14 15 16",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        DiskstatLine d;
        ASSERT_TRUE(parseDiskstatLine(line, d));
        EXPECT_EQ(d.major, 8u);
        EXPECT_EQ(d.minor, 0u);
        EXPECT_EQ(d.name, "sda");
        EXPECT_EQ(countersOf(d), sda);
    }
}

TEST(DiskstatParser, RejectsShortAndGarbledLines) {
    const char* lines[] = {
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100",   // ten counters
        "   8       0 sda 1200 30 98000 4500 800 x 64000 2000 0 3100 6500",
        "   8       0",
        "   x       0 sda 1 1 1 1 1 1 1 1 1 1 1",
        "",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        DiskstatLine d;
        EXPECT_FALSE(parseDiskstatLine(line, d));
    }
}

TEST(DiskstatParser, ExcludedMajors) {
    for (uint32_t major : {1u, 7u, 11u, 253u}) EXPECT_TRUE(excludeBlockMajor(major)) << major;
    // 0 and 2, 6 and 8, 252 and 254 sit right beside excluded numbers, so a range test in place of
    // exact matches would fail here.
    for (uint32_t major : {0u, 2u, 6u, 8u, 9u, 252u, 254u, 259u}) EXPECT_FALSE(excludeBlockMajor(major)) << major;
}

TEST(DiskstatParser, IoMeansReadsOrWrites) {
    struct Case {
        std::vector<uint64_t> counters;
        bool hasIO;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0, 0, 0, 50, 0, 0, 0, 60, 3, 70, 80}, false},  // time counters only
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, true},
        {{0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0}, true},
    };
    // Only the counters are filled in. Any one of the four tested at index 0, 2, 5 and 6 is
    // enough, so 8 sectors read count as I/O even with 0 completed reads.
    for (const Case& c : cases) {
        DiskstatLine d;
        std::copy(c.counters.begin(), c.counters.end(), d.counters);
        EXPECT_EQ(diskHasIO(d), c.hasIO);
    }
}

using SensorDiskstatTest = ProcSensorTest;

struct ExpectedDisk {
    std::string name;
    std::vector<uint64_t> counters;
};

// Records lie back to back, 208 bytes each, in the order of the expected list. A failed ASSERT
// leaves only this helper, not the calling test, but it keeps the loop from reading past the
// records.
void expectDiskRecords(const dataSet_t* set, const std::vector<ExpectedDisk>& disks) {
    ASSERT_EQ(set->numSets, disks.size());
    ASSERT_EQ(set->setLength, 208u);
    for (size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE(disks[i].name);
        const char* rec = static_cast<const char*>(set->data) + i * 208;
        // The key hash runs over the whole 8-byte field with its padding, not over the bare name,
        // so sda is hashed as eight bytes.
        std::string nameField = padded(disks[i].name, 8);
        EXPECT_EQ(fieldAt(rec, 100, 8), nameField);
        expectRecordHeader(rec, "Diskstat", 108, FNV1AHash32(nameField.data(), 8), SensorID::Diskstat);
        // Eleven counters of 8 bytes from offset 120 end at 120 + 88 = 208, the record length.
        EXPECT_EQ(bigEndianRun(rec, 120, 8, DISKSTAT_COUNTER_COUNT), disks[i].counters);
    }
}

TEST_F(SensorDiskstatTest, MetricTableAndRecordLayout) {
    // The file does not exist and init() is not called: the metric table and the layout must be
    // available from construction.
    SensorDiskstat sensor(dir.file("absent"));
    expectMetricTable(sensor, {
        nodeRow,
        sensorRow,
        {"diskdev_name", 11302, DT_STRING, 8, SEMTYPE_IDENTIFIER},
        keyRow,
        {"disk_read_ios", 11303, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_read_merged", 11304, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_read_sect", 11305, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_read_time", 11306, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_write_ios", 11307, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_write_merged", 11308, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_write_sect", 11309, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_write_time", 11310, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_active_ios", 11311, DT_UINT_64, 8, SEMTYPE_QUANTITY},
        {"disk_io_time", 11312, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"disk_aveq", 11313, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    });
    // The last counter at 200.
    std::vector<size_t> offsets = {0, 64, 100, 108};
    for (size_t i = 0; i < DISKSTAT_COUNTER_COUNT; ++i) offsets.push_back(120 + 8 * i);
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{208, offsets}}));
}

TEST_F(SensorDiskstatTest, ReportsDevicesWithIoInFileOrder) {
    std::string path = install("diskstats", "Diskstat_1.reply");
    SensorDiskstat sensor(path);
    ASSERT_EQ(sensor.init(), 0);

    // Left out: majors 1, 7, 11 and 253, devices without reads or writes (time
    // counters do not count) and a line short of its eleventh counter. Names are
    // cut to 7 characters, so both nvme partitions carry the same key.
    expectDiskRecords(sensor.getMetricData(),
                      {{"sda", {1200, 30, 98000, 4500, 800, 10, 64000, 2000, 0, 3100, 6500}},
                       {"sda1", {600, 15, 49000, 2200, 400, 5, 32000, 1000, 0, 1500, 3200}},
                       {"dm-1", {101, 1, 801, 51, 21, 2, 161, 11, 3, 61, 62}},
                       {"fd0", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                       {"nvme0n1", {10, 2, 300, 4, 0, 0, 0, 0, 0, 5, 6}},
                       {"nvme0n1", {20, 3, 400, 5, 7, 8, 900, 10, 1, 11, 12}}});
    EXPECT_EQ(sensor.getStatus(), 0);

    // The sensor is not initialised again; devices gone from the new contents must leave no old
    // record behind.
    rewriteInPlace(path, readLinuxFixture("Diskstat_2.reply"));
    expectDiskRecords(sensor.getMetricData(),
                      {{"sda", {1300, 31, 99000, 4600, 900, 11, 65000, 2100, 1, 3200, 6600}}});

    rewriteInPlace(path, readLinuxFixture("Diskstat_none.reply"));
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    rewriteInPlace(path, readLinuxFixture("Diskstat_1.reply"));
    EXPECT_EQ(sensor.getMetricData()->numSets, 6u);
    EXPECT_EQ(sensor.shutdown(), 0);
}

}  // namespace
