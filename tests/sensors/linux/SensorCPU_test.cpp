#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sensors/linux/CpuStatParser.h"
#include "sensors/linux/SensorCPU.h"
#include "sensors/vesk/CounterTable.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {

std::vector<uint64_t> cpuOf(const ProcStatSample& s) { return {std::begin(s.cpu), std::end(s.cpu)}; }

TEST(CpuStatParser, TakesTheAllCpuLineInterruptsAndContexts) {
    ProcStatSample s;
    parseProcStatLine("cpu  100 20 30 400 5 6 7 8 9 10", s);
    EXPECT_EQ(cpuOf(s), (std::vector<uint64_t>{100, 20, 30, 400, 5, 6, 7, 8, 9, 10}));
    // Per-CPU lines carry the CPU's number and are not the all-CPU line.
    parseProcStatLine("cpu0 1 1 1 1 1 1 1 1 1 1", s);
    EXPECT_EQ(s.cpu[CPU_USER], 100u);
    parseProcStatLine("intr 123456 0 7 0 9", s);
    parseProcStatLine("ctxt 987654", s);
    parseProcStatLine("btime 1700000000", s);
    EXPECT_EQ(s.interrupts, 123456u);
    EXPECT_EQ(s.contexts, 987654u);
}

TEST(CpuStatParser, ShortGarbledAndNiceOnlyLines) {
    struct Case {
        const char* line;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        // Older kernels: seven counters, the rest 0.
        {"cpu  10 20 30 40 50 60 70", {10, 20, 30, 40, 50, 60, 70, 0, 0, 0}},
        // Nice time without user time counts as user time.
        {"cpu  0 100 30 40", {100, 0, 30, 40, 0, 0, 0, 0, 0, 0}},
        // Reading stops at the first item that is not a number.
        {"cpu  12 x 5 6", {12, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"cpu ", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // More than ten counters: the extra ones are not read.
        {"cpu  1 2 3 4 5 6 7 8 9 10 11 12", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ProcStatSample s;
        std::fill(std::begin(s.cpu), std::end(s.cpu), 99);
        parseProcStatLine(c.line, s);
        EXPECT_EQ(cpuOf(s), c.expected);
    }
    ProcStatSample s;
    s.interrupts = 5;
    s.contexts = 6;
    parseProcStatLine("intr x", s);
    parseProcStatLine("ctxt ", s);
    EXPECT_EQ(s.interrupts, 0u);
    EXPECT_EQ(s.contexts, 0u);
}

struct ShareCase {
    const char* name;
    std::vector<uint64_t> previous, current, expectedShares;
};

TEST(CpuShares, RoundsHalfUpAndSplitsGuestTime) {
    const ShareCase cases[] = {
        {"thirds", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 2, 0, 0, 0, 0, 0, 0},
         {3333, 0, 0, 6667, 0, 0, 0, 0, 0, 0}},
        {"1 of 32 is 313", {10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {11, 0, 0, 31, 0, 0, 0, 0, 0, 0},
         {313, 0, 0, 9688, 0, 0, 0, 0, 0, 0}},
        // Guest delta 30 above user delta 20, total 200.
        {"guest above user", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {20, 0, 0, 180, 0, 0, 0, 0, 30, 0},
         {0, 0, 0, 9000, 0, 0, 0, 0, 1000, 0}},
        {"guest nice within nice", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {50, 40, 10, 100, 0, 0, 0, 0, 20, 10},
         {1500, 1500, 500, 5000, 0, 0, 0, 0, 1000, 500}},
        // Steal counts in the total; guest time does not.
        {"every column", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {10, 10, 10, 10, 10, 10, 10, 10, 1000, 1000},
         {0, 0, 1250, 1250, 1250, 1250, 1250, 1250, 1250, 1250}},
        // A counter that went down counts from zero: user 5 - 0, idle 195.
        {"counter reset", {1000, 0, 0, 5, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 200, 0, 0, 0, 0, 0, 0},
         {250, 0, 0, 9750, 0, 0, 0, 0, 0, 0}},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t previous[NUM_CPU_VALS], current[NUM_CPU_VALS];
        std::copy(c.previous.begin(), c.previous.end(), previous);
        std::copy(c.current.begin(), c.current.end(), current);
        uint32_t shares[NUM_CPU_VALS] = {};
        EXPECT_TRUE(computeCpuShares(previous, current, shares));
        EXPECT_EQ(std::vector<uint32_t>(std::begin(shares), std::end(shares)),
                  std::vector<uint32_t>(c.expectedShares.begin(), c.expectedShares.end()));
        EXPECT_EQ(std::vector<uint64_t>(std::begin(previous), std::end(previous)), c.current);
    }
}

TEST(CpuShares, NoTimePassedGivesNoShares) {
    uint64_t previous[NUM_CPU_VALS] = {100, 0, 50, 900, 0, 0, 0, 0, 3, 0};
    // Only guest time moved: it is not part of the total.
    const uint64_t current[NUM_CPU_VALS] = {100, 0, 50, 900, 0, 0, 0, 0, 9, 4};
    uint32_t shares[NUM_CPU_VALS] = {};
    EXPECT_FALSE(computeCpuShares(previous, current, shares));
    for (uint32_t share : shares) EXPECT_EQ(share, 0xFFFFFFFFu);
    EXPECT_EQ(previous[CPU_GUEST], 9u);
    EXPECT_EQ(previous[CPU_GUEST_NICE], 4u);
}

using SensorCPUTest = ProcSensorTest;

// The ten shares of a CPU record, host order.
std::vector<uint64_t> sharesOf(const void* record) { return bigEndianRun(record, 128, 4, NUM_CPU_VALS); }

// Hundredths only from a sensor that works them out: the counter-reply reader
// would store a count there unscaled, so a counter table refuses the type.
constexpr CounterRow kSharesFromReply[] = {{"cpu_user", 10001, DT_FPCENTI_32, SEMTYPE_QUANTITY, {ReplyPart::Main, "user"}}};
constexpr ValueRow<InRowOrder> kSharesComputed[] = {{"cpu_user", 10001, DT_FPCENTI_32, SEMTYPE_QUANTITY, {}}};
static_assert(!knownTypes(CounterTable{kSharesFromReply}), "a counter read into hundredths");
static_assert(knownTypes(ValueTable<InRowOrder>{kSharesComputed}) && widthOf(DT_FPCENTI_32) == 4, "hundredths");

TEST_F(SensorCPUTest, MetricTableAndRecordLayout) {
    SensorCPU sensor(dir.file("absent"));
    expectMetricTable(sensor, {
        nodeRow,
        sensorRow,
        keyRow,
        {"cpu_interrupts", 10008, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"cpu_contexts", 10009, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
        {"cpu_user", 10001, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_nice", 10003, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_system", 10002, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_idle", 10004, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_iowait", 10005, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_hiq", 10006, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_siq", 10007, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_steal", 10011, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_guest", 10012, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
        {"cpu_guest_nice", 10013, DT_FPCENTI_32, 4, SEMTYPE_QUANTITY},
    });
    // The shares from 128 on, four bytes each.
    std::vector<size_t> offsets = {0, 64, 100, 112, 120};
    for (size_t i = 0; i < NUM_CPU_VALS; ++i) offsets.push_back(128 + 4 * i);
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{168, offsets}}));
}

TEST_F(SensorCPUTest, ReportsTheIntervalBetweenPolls) {
    std::string path = install("stat", "CPU_1.reply");
    SensorCPU sensor(path);
    ASSERT_EQ(sensor.init(), 0);

    // The first poll has no interval yet.
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->numSets, 0u);
    EXPECT_EQ(set->setLength, 168u);

    // Deltas: user 300 (50 of it guest), system 100, idle 520, iowait 50, irq 10,
    // softirq 10, steal 10; total 1000 ticks.
    rewriteInPlace(path, readLinuxFixture("CPU_2.reply"));
    set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    expectRecordHeader(set->data, "CPU", 100, 0, SensorID::CPU);
    EXPECT_EQ(be64At(set->data, 112), 7654321u);
    EXPECT_EQ(be64At(set->data, 120), 1234567u);
    EXPECT_EQ(sharesOf(set->data),
              (std::vector<uint64_t>{2500, 0, 1000, 5200, 500, 100, 100, 100, 500, 0}));

    // No tick between two polls: no record, the shares marked unknown, the
    // totals still taken.
    rewriteInPlace(path, readLinuxFixture("CPU_3.reply"));
    set = sensor.getMetricData();
    EXPECT_EQ(set->numSets, 0u);
    EXPECT_EQ(sharesOf(set->data), std::vector<uint64_t>(NUM_CPU_VALS, 0xFFFFFFFFu));
    EXPECT_EQ(be64At(set->data, 112), 7700000u);
    EXPECT_EQ(be64At(set->data, 120), 1240000u);
    EXPECT_EQ(sensor.getStatus(), 0);
    EXPECT_EQ(sensor.shutdown(), 0);
}

TEST_F(SensorCPUTest, NoRecordAfterAPollWithoutUserTime) {
    std::string path = install("stat", "CPU_idle_start.reply");
    SensorCPU sensor(path);
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    // Time passed, but the previous poll had neither user nor nice time.
    rewriteInPlace(path, readLinuxFixture("CPU_idle_next.reply"));
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    rewriteInPlace(path, readLinuxFixture("CPU_idle_third.reply"));
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(sharesOf(set->data), (std::vector<uint64_t>{5000, 0, 0, 5000, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(be64At(set->data, 112), 120u);
    EXPECT_EQ(be64At(set->data, 120), 220u);
}

}  // namespace
