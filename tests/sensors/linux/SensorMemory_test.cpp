/*
 * Tests the reading of memory figures, from single text lines up to the binary record a sensor
 * sends. The parser matches each key exactly against a fixed list and stores its number at the
 * same index. That index also fixes the place of the value in the record, so key list, metric
 * table and offsets have to agree. The sensor then polls a file whose contents are replaced, and
 * must begin each poll from zeros.
 */
#include <gtest/gtest.h>

#include <string>

#include "sensors/LineScanner.h"
#include "sensors/linux/MeminfoParser.h"
#include "sensors/linux/SensorMemory.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {

// One values object is passed along all lines. This is why a repeated key overwrites its earlier
// number and a key that does not occur keeps its initial 0.
MeminfoValues parseMeminfo(std::string_view text) {
    MeminfoValues values;
    forEachLineOf(text, [&](std::string_view line) { parseMeminfoLine(line, values); });
    return values;
}

// Finds a value by name through the index shared by meminfoKeys and the values. An unknown key
// fails the test by itself; the returned -1 is no marker to test for, since negative values can be
// stored.
int64_t valueOf(const MeminfoValues& values, std::string_view key) {
    for (size_t i = 0; i < MEMINFO_KEY_COUNT; ++i)
        if (meminfoKeys[i] == key) return values.values[i];
    ADD_FAILURE() << "no key " << key;
    return -1;
}

TEST(MeminfoParser, KeysInRecordOrderWithMemAvailableThird) {
    // The index decides the record offset, 112 + 8 * index, so index 2 lands at 128 and index 16,
    // the last, at 240.
    EXPECT_EQ(meminfoKeys[0], "MemTotal");
    EXPECT_EQ(meminfoKeys[2], "MemAvailable");
    EXPECT_EQ(meminfoKeys[8], "Active(anon)");
    EXPECT_EQ(meminfoKeys[16], "Dirty");
}

TEST(MeminfoParser, TakesEachKeysNumberAsWritten) {
    MeminfoValues v = parseMeminfo(
        "MemTotal:            512 kB\n"
        "MemFree:        1000 kB\n"
        "Active(anon):     123456 kB\n"
        "HugePages_Total:       3\n"      // not in the record, no unit
        "a line without a colon 77\n"
        "Dirty:    abc kB\n"                // no number: nothing stored
        "Cached: 10 kB\n"
        "Cached: 20 kB\n"                   // seen again: the later value wins
        "mlocked: 9 kB\n"                   // keys are case-sensitive
        " Mlocked: 8 kB\n"                  // and not trimmed
        "SwapFree:-4 kB\n");
    EXPECT_EQ(valueOf(v, "MemTotal"), 512);
    EXPECT_EQ(valueOf(v, "MemFree"), 1000);
    EXPECT_EQ(valueOf(v, "MemAvailable"), 0);
    EXPECT_EQ(valueOf(v, "Active(anon)"), 123456);
    EXPECT_EQ(valueOf(v, "Dirty"), 0);
    EXPECT_EQ(valueOf(v, "Cached"), 20);
    EXPECT_EQ(valueOf(v, "Mlocked"), 0);
    // No blank is needed after the colon, and the sign is kept.
    EXPECT_EQ(valueOf(v, "SwapFree"), -4);
}

TEST(MeminfoParser, SeveralPairsOnOneLine) {
    // After a number the scan continues with the rest of the line as the next key.
    MeminfoValues v = parseMeminfo("Buffers: 5 Active: 6\nSwapTotal: 7 kB Dirty: 8\n");
    // The number ends at the blank after 5, and the rest of the line is scanned on with that blank
    // included in the next key.
    EXPECT_EQ(valueOf(v, "Buffers"), 5);
    EXPECT_EQ(valueOf(v, "Active"), 0);  // the key is " Active"
    EXPECT_EQ(valueOf(v, "SwapTotal"), 7);
    EXPECT_EQ(valueOf(v, "Dirty"), 0);   // the key is " kB Dirty"
}

using SensorMemoryTest = ProcSensorTest;

// Reads the values as unsigned 64-bit numbers: seventeen of them from 112 fill the record up to
// 112 + 136 = 248.
std::vector<uint64_t> valuesOf(const void* record) { return bigEndianRun(record, 112, 8, MEMINFO_KEY_COUNT); }

TEST_F(SensorMemoryTest, MetricTableAndRecordLayout) {
    SensorMemory sensor(dir.file("absent"));
    std::vector<MetricRow> rows = {
        nodeRow,
        sensorRow,
        keyRow,
        {"mem_memtotal", 12000, DT_UINT_64, 8, SEMTYPE_QUANTITY},
        {"mem_memfree", 12001, DT_UINT_64, 8, SEMTYPE_QUANTITY},
        {"mem_available", 12041, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    };
    const char* rest[] = {"buffers", "cached", "swapcached", "active", "inactive", "active_anon",
                          "inactive_anon", "active_file", "inactive_file", "unevictable", "mlocked",
                          "swaptotal", "swapfree", "dirty"};
    uint16_t id = 12002;
    // The ids run on from 12002 to 12015 in record order. mem_available stands third in the table
    // but has 12041, outside that run, so ids cannot be worked out from the position alone.
    for (const char* name : rest) rows.push_back({std::string("mem_") + name, id++, DT_UINT_64, 8, SEMTYPE_QUANTITY});
    expectMetricTable(sensor, rows);

    // MemAvailable at 128, Dirty at 240.
    std::vector<size_t> offsets = {0, 64, 100};
    for (size_t i = 0; i < MEMINFO_KEY_COUNT; ++i) offsets.push_back(112 + 8 * i);
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{248, offsets}}));
}

TEST_F(SensorMemoryTest, EveryPollSendsTheCurrentValues) {
    std::string path = install("meminfo", "Memory_1.reply");
    SensorMemory sensor(path);
    ASSERT_EQ(sensor.init(), 0);

    // The first poll already has its record.
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->numSets, 1u);
    ASSERT_EQ(set->setLength, 248u);
    expectRecordHeader(set->data, "Memory", 100, 0, SensorID::Memory);
    EXPECT_EQ(valuesOf(set->data),
              (std::vector<uint64_t>{16318208, 8123456, 12345678, 234567, 3456789, 1024, 4567890, 2345678,
                                     1234567, 23456, 3333323, 2322222, 12345, 12344, 2097148, 2096124, 512}));

    // No MemAvailable: sent as 0, not derived. Dirty twice: the later line wins.
    // Values stay in kB.
    rewriteInPlace(path, readLinuxFixture("Memory_2.reply"));
    set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(valuesOf(set->data),
              (std::vector<uint64_t>{512, 100, 0, 10, 20, 0, 30, 40, 5, 6, 7, 8, 9, 11, 12, 13, 15}));

    // Nothing readable: a record of zeros.
    rewriteInPlace(path, "garbage\n");
    set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(valuesOf(set->data), std::vector<uint64_t>(MEMINFO_KEY_COUNT, 0));
    expectRecordHeader(set->data, "Memory", 100, 0, SensorID::Memory);
    // Unreadable contents do not count as a sensor failure.
    EXPECT_EQ(sensor.getStatus(), 0);
    EXPECT_EQ(sensor.shutdown(), 0);
}

}  // namespace
