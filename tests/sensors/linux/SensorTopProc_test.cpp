/*
 * Checks SensorTopProc by feeding it scripted process snapshots and reading its report back from
 * the big-endian record bytes. A test pushes snapshots into a ScriptedProcTable, whose source()
 * the sensor calls once per poll; the first good snapshot only primes the sensor, and later ones
 * are measured against the one before. pollRecord() fetches a record, and entryAt(), reportOf()
 * and reportedPids() decode it. Further tests cover the process library's lifetime, the factory
 * gate, the debug dump and the real process table. The last two exercise the ranking container and
 * the report filler on their own.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sensors/SensorFactory.h"
#include "support/SensorRecordCheck.h"
#include "sensors/linux/SensorTopProc.h"
#include "sensors/TopProcRanking.h"
#include "support/fake/SensorLayoutCheck.h"
#include "util/ProcInfo.h"

namespace {

constexpr uint64_t GiB = 1024ull * 1024 * 1024;
constexpr uint32_t kB_per_MiB = 1024;
// The node name (64), sensor name (36) and metric key (12) come before the report.
constexpr size_t reportOffset = 112;
// A 16-byte name, 4-byte pid, 2-byte CPU share, 2-byte memory share and 4-byte interval. Ten
// entries make the 280-byte report.
constexpr size_t entrySize = 28;

// One process as a snapshot holds it.
struct Proc {
    int pid;
    const char* name;
    // Running totals in clock ticks; a test sets the load through the difference between two
    // snapshots.
    uint64_t utime, stime;
    uint32_t rssKB;
};

// A snapshot the sensor will take: its result, its time and its processes.
struct Snapshot {
    // A negative result makes the poll fail after the map has been filled, and the time is then
    // not handed over.
    int result;
    timeval time;
    std::vector<Proc> procs;
};

// Hands the sensor one scripted snapshot per poll.
class ScriptedProcTable {
public:
    void push(Snapshot s) { pending.push_back(std::move(s)); }
    void push(long sec, long usec, std::vector<Proc> procs) { push({0, {sec, usec}, std::move(procs)}); }

    // The returned function holds a pointer to this table, so the table must outlive the sensor
    // and stay where it is. Tests therefore declare the table before the sensor.
    SensorTopProc::snapshot_fn_t source() {
        return [this](procInfoMap_t& map, timeval& time) {
            // Counted before anything can fail, so failed snapshots are included.
            ++calls;
            // A script that has run out acts like a failing snapshot, so one poll too many shows
            // up as an error status.
            if (pending.empty()) return -1;
            Snapshot s = pending.front();
            pending.pop_front();
            // Even a failing pass may have filled part of the map.
            for (const Proc& p : s.procs) {
                // Nothing here clears the map: a process missing from a snapshot disappears only
                // if the sensor passes in an empty map.
                procInfo_t& info = map[p.pid];
                info.tid = p.pid;
                std::memset(info.cmd, 0, sizeof info.cmd);
                // The buffer is zeroed first and the copy stops two bytes short, so even a cut
                // name ends in a NUL.
                std::strncpy(info.cmd, p.name, sizeof info.cmd - 2);
                info.utime = p.utime;
                info.stime = p.stime;
                info.vmRss = p.rssKB;
            }
            if (s.result < 0) return s.result;
            time = s.time;
            return 0;
        };
    }

    int calls = 0;

private:
    std::deque<Snapshot> pending;
};

// One report entry read back from the wire bytes.
struct Entry {
    std::string name;
    uint32_t pid;
    uint16_t cpu, mem;
    uint32_t interval;
};

Entry entryAt(const void* record, size_t index) {
    const size_t at = reportOffset + index * entrySize;
    const std::string nameField = fieldAt(record, at, 16);
    // When the field holds no NUL, find returns npos and all 16 bytes become the name.
    return {nameField.substr(0, nameField.find('\0')), be32At(record, at + 16),
            static_cast<uint16_t>(bigEndianAt(record, at + 20, 2)),
            static_cast<uint16_t>(bigEndianAt(record, at + 22, 2)), be32At(record, at + 24)};
}

// Reads all TOPK entries, void ones included, so the set must hold a record.
std::vector<Entry> reportOf(const dataSet_t* set) {
    std::vector<Entry> entries;
    for (size_t i = 0; i < TOPK; ++i) entries.push_back(entryAt(set->data, i));
    return entries;
}

// Pids of the entries that a process takes, in report order; the rest must be "(void)".
std::vector<uint32_t> reportedPids(const dataSet_t* set) {
    std::vector<uint32_t> pids;
    for (const Entry& e : reportOf(set)) {
        // Both the name and the pid must mark the entry as void. One named "(void)" with another
        // pid is returned like a process and makes the caller's comparison fail.
        if (e.name == "(void)" && e.pid == 0) {
            EXPECT_EQ(e.cpu, 0);
            EXPECT_EQ(e.mem, 0);
            EXPECT_EQ(e.interval, 0u);
            continue;
        }
        pids.push_back(e.pid);
    }
    return pids;
}

class SensorTopProcTest : public ProcSensorTest {
protected:
    // A sensor at 100 ticks per second over 16 GiB, fed from `table`.
    SensorTopProc makeSensor(uint64_t memoryBytes = 16 * GiB, uint32_t tics = 100) {
        // The sensor is built directly in the caller's variable, without a copy or a move.
        return SensorTopProc(table.source(), tics, memoryBytes);
    }

    // Polls once more and expects a record.
    const dataSet_t* pollRecord(SensorTopProc& sensor) {
        const dataSet_t* set = sensor.getMetricData();
        EXPECT_NE(set, nullptr);
        EXPECT_EQ(set->numSets, 1u);
        EXPECT_EQ(set->setLength, 392u);
        return set;
    }

    // As a fixture member it outlives the sensors that the test bodies create from it.
    ScriptedProcTable table;
};

TEST_F(SensorTopProcTest, MetricTableTemplateAndRecordLayout) {
    SensorTopProc sensor = makeSensor();
    EXPECT_EQ(sensor.getSensorID(), SensorID::TopProc);
    EXPECT_EQ(sensor.getName(), "TopProc");
    EXPECT_EQ(sensor.getPollPeriod(), 5000000u);
    expectMetricTable(sensor, {
        {"node", 100, DT_STRING, 64, SEMTYPE_IDENTIFIER},
        {"sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER},
        {"metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
        {"top", 10010, DT_REPORT, 0, SEMTYPE_REPORT},
    });
    // The metadata gives the report length 0; the metric template its full width.
    const std::vector<FieldSpecifier> expected = {
        {100, 64, 2}, {101, 36, 2}, {106, 12, 2}, {10010, 280, 2}};
    EXPECT_EQ(*sensor.getMetricDataDef(), expected);
    RecordLayout layout{sizeof(topSensorData_t),
                        {offsetof(topSensorData_t, nodeName), offsetof(topSensorData_t, sensorName),
                         offsetof(topSensorData_t, metricKey), offsetof(topSensorData_t, topReport)}};
    // Adding up the widths gives the offsets 0, 64, 100 and 112 and the end at 392. Padding
    // between the struct's fields would show as an offset that differs from this sum.
    size_t offset = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(layout.offsets[i], offset) << "field " << i;
        offset += expected[i].fieldLen;
    }
    EXPECT_EQ(offset, 392u);
    EXPECT_EQ(offsetof(topSensorData_t, topReport), reportOffset);
}

TEST_F(SensorTopProcTest, OfferedToTheFactoryOnlyWhenTheLibraryBinds) {
    // Whether the library binds depends on the machine, so both outcomes are accepted as long as
    // the factory agrees with them.
    if (initProcMap() == 0) {
        EXPECT_TRUE(factoryKnows({SensorID::TopProc}));
    } else {
        EXPECT_EQ(SensorFactory::getGenerator("TopProc"), nullptr);
    }

    // The gate itself, under names no linked sensor registers.
    const std::string refused = SensorID::sensorNames[SensorID::CephCluster];
    const std::string offered = SensorID::sensorNames[SensorID::CephPool];
    // Both names must be free beforehand; otherwise the lookups after registration would prove
    // nothing about the gate.
    ASSERT_EQ(SensorFactory::getGenerator(refused), nullptr);
    ASSERT_EQ(SensorFactory::getGenerator(offered), nullptr);
    // The last argument stands in for the library check: -1 must keep the generator out of the
    // factory, 0 must let it in.
    RegisterTopProcSensorGenerator noLibrary(SensorID::CephCluster, SensorTopProc::generate, [] { return -1; });
    RegisterTopProcSensorGenerator withLibrary(SensorID::CephPool, SensorTopProc::generate, [] { return 0; });
    EXPECT_EQ(SensorFactory::getGenerator(refused), nullptr);
    EXPECT_EQ(SensorFactory::getGenerator(offered), &SensorTopProc::generate);
}

bool processLibraryLoaded() {
    // RTLD_NOLOAD returns a handle only if the library is already resident, so asking does not
    // load it. A successful call still takes a reference, which dlclose gives back.
    void* handle = dlopen("libproc2.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Exits 0 when the library is held exactly while a generated sensor lives,
// else with the number of the first check that failed (printed too).
// Once bound it stays loaded: an unload would leak the buffers it keeps.
void libraryFollowsTheSensor() {
    procInfoMap_t map;
    timeval taken;
    // Keeps the number of the first failed check: every later one runs or counts only while this
    // is 0.
    int failed = 0;
    // Before any sensor exists, reading the process table must be refused.
    if (loadProcMap(map, taken) != -1) failed = 1;
    AbstractSensor* sensor = SensorTopProc::generate();
    if (failed == 0 && !processLibraryLoaded()) failed = 2;
    // A process that ends while the table is read can fail one snapshot on a
    // busy machine: one good poll in three shows the library works.
    bool polled = false;
    for (int poll = 0; failed == 0 && poll < 3 && !polled; ++poll) {
        if (sensor->getMetricData() == nullptr) failed = 3;
        polled = sensor->getStatus() == 0;
    }
    if (failed == 0 && !polled) failed = 4;
    delete sensor;
    // Residency cannot tell whether the sensor let go, since the library stays loaded. The test is
    // that reading the table is refused again, as it was at the start.
    if (failed == 0 && loadProcMap(map, taken) != -1) failed = 5;
    if (failed != 0) fprintf(stderr, "check %d failed\n", failed);
    // Ends the death-test child here; if the function returned instead, EXPECT_EXIT would report a
    // failure.
    std::exit(failed);
}

TEST(SensorTopProcLibrary, ResidentOnlyWhileAGeneratedSensorLives) {
    if (probeProcMap() != 0) GTEST_SKIP() << "process-information library not available";
    // In this style the child process starts the test binary afresh, so library state left by
    // earlier tests does not reach it. It runs this test from the top, probe included, so check 1
    // also requires that the probe leaves the process table unbound.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(libraryFollowsTheSensor(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SensorTopProcTest, FirstSnapshotPrimesThenWorkedFigures) {
    table.push(100, 0, {{10, "cruncher", 1000, 200, 1048576},
                        {20, "renderer", 5000, 0, 512 * kB_per_MiB},
                        {30, "idler", 7, 7, 8 * kB_per_MiB}});
    table.push(105, 0, {{10, "cruncher", 1200, 250, 1048576},       // 250 ticks, 1 GiB
                        {20, "renderer", 5900, 100, 512 * kB_per_MiB},  // 1000 ticks, 512 MiB
                        {30, "idler", 7, 7, 8 * kB_per_MiB}});      // idle, 8 MiB
    SensorTopProc sensor = makeSensor();

    const dataSet_t* first = sensor.getMetricData();
    ASSERT_NE(first, nullptr);
    // Priming gives a good status without a record. A failed snapshot also gives no record, but
    // sets the status to -1.
    EXPECT_EQ(first->numSets, 0u);
    EXPECT_EQ(sensor.getStatus(), 0);

    const dataSet_t* set = pollRecord(sensor);
    expectRecordHeader(set->data, "TopProc", 100, 0, SensorID::TopProc);
    std::vector<Entry> report = reportOf(set);
    struct Want {
        const char* name;
        uint32_t pid;
        uint16_t cpu, mem;
    };
    // Over 5 s at 100 ticks per second the interval is 500 ticks.
    const Want want[] = {{"renderer", 20, 2000, 31}, {"cruncher", 10, 500, 63}, {"idler", 30, 0, 0}};
    // CPU is in per mille of one CPU: 1000 of 500 ticks give 2000, 250 give 500. Memory is in per
    // mille of 16 GiB, rounded to nearest: 512 MiB is 31.25 and becomes 31, 1 GiB is 62.5 and
    // becomes 63, 8 MiB is about 0.49 and becomes 0.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(report[i].name, want[i].name);
        EXPECT_EQ(report[i].pid, want[i].pid);
        EXPECT_EQ(report[i].cpu, want[i].cpu);
        EXPECT_EQ(report[i].mem, want[i].mem);
        EXPECT_EQ(report[i].interval, 500u);
    }
    // The name field is copied whole: NUL-padded to 16 bytes.
    EXPECT_EQ(fieldAt(set->data, reportOffset, 16), padded("renderer", 16));
    for (size_t i = 3; i < TOPK; ++i) {
        EXPECT_EQ(report[i].name, "(void)");
        EXPECT_EQ(report[i].pid, 0u);
        EXPECT_EQ(report[i].interval, 0u);
    }
}

TEST_F(SensorTopProcTest, IntervalBorrowsMicrosecondsAndRoundsTicksHalfUp) {
    struct Case {
        timeval before, after;
        uint64_t ticks;
        uint32_t intervalTics;
        uint16_t cpu;
    };
    // The first case needs the borrow: 5 s less 500000 microseconds is 4.5 s, or 450 ticks. In the
    // second, one tick in 5 ms is a share of 2000 because the share uses the exact half tick; the
    // rounded interval of one tick would give 1000. The third has a rounded interval of 0 and must
    // still produce a record.
    const Case cases[] = {
        {{10, 900000}, {15, 400000}, 450, 450, 1000},  // 4.5 s
        {{10, 0}, {10, 5000}, 1, 1, 2000},             // 5 ms is half a tick: rounds up
        {{10, 0}, {10, 4999}, 0, 0, 0},                // just under half a tick
        {{10, 0}, {11, 0}, 700, 100, 7000},            // seven busy CPUs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.after.tv_sec) + "." + std::to_string(c.after.tv_usec));
        // A table and a sensor per case, so that no snapshot of one case becomes the baseline of
        // the next.
        ScriptedProcTable scripted;
        scripted.push({0, c.before, {{5, "worker", 100, 0, 0}}});
        scripted.push({0, c.after, {{5, "worker", 100 + c.ticks, 0, 0}}});
        SensorTopProc sensor(scripted.source(), 100, 16 * GiB);
        // Only primes the sensor; the empty set is not looked at.
        sensor.getMetricData();
        const dataSet_t* set = pollRecord(sensor);
        const Entry e = entryAt(set->data, 0);
        EXPECT_EQ(e.pid, 5u);
        EXPECT_EQ(e.interval, c.intervalTics);
        EXPECT_EQ(e.cpu, c.cpu);
    }
}

TEST_F(SensorTopProcTest, RankingKeepsTheBusiestAndTheLowerPidOnTies) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint64_t>> ticksByPid;  // over 5 s: 1 tick = 2 per mille
        std::vector<uint32_t> expected;
    };
    // The first case lists its pids out of order, so an ascending report cannot simply echo the
    // script. In the third, pid 11 has 11 ticks, or 22 per mille, and beats pid 10 with 20. In the
    // last, 9, 3 and 5 tie and come out as 3, 5, 9, while 40 stays ahead of 2 because it is
    // busier.
    const Case cases[] = {
        {"twelve idle processes: the ten lowest pids, ascending",
         {{12, 0}, {3, 0}, {7, 0}, {1, 0}, {9, 0}, {2, 0}, {11, 0}, {5, 0}, {4, 0}, {8, 0}, {6, 0}, {10, 0}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"the eleventh ties with the tenth and is left out",
         {{1, 100}, {2, 90}, {3, 80}, {4, 70}, {5, 60}, {6, 50}, {7, 40}, {8, 30}, {9, 20}, {10, 10}, {11, 10}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"a busier higher pid pushes out the least busy",
         {{1, 100}, {2, 90}, {3, 80}, {4, 70}, {5, 60}, {6, 50}, {7, 40}, {8, 30}, {9, 20}, {10, 10}, {11, 11}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
        {"equal shares above the cut keep pid order",
         {{40, 5}, {9, 50}, {3, 50}, {5, 50}, {2, 1}},
         {3, 5, 9, 40, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedProcTable scripted;
        std::vector<Proc> before, after;
        for (const auto& pt : c.ticksByPid) {
            // Both snapshots share a base of 1000 ticks, so the second number of each pair is
            // exactly the load measured.
            before.push_back({pt.first, "proc", 1000, 0, 0});
            after.push_back({pt.first, "proc", 1000 + pt.second, 0, 0});
        }
        scripted.push(0, 0, before);
        scripted.push(5, 0, after);
        SensorTopProc sensor(scripted.source(), 100, 16 * GiB);
        sensor.getMetricData();
        const dataSet_t* set = pollRecord(sensor);
        EXPECT_EQ(reportedPids(set), c.expected);
    }
}

TEST_F(SensorTopProcTest, OnlyProcessesOfBothSnapshotsAreReportedTheRestIsVoid) {
    table.push(0, 0, {{4, "steady", 10, 10, 0}, {6, "leaving", 0, 0, 0}});
    // 8 started between the snapshots; 6 has gone.
    table.push(5, 0, {{4, "steady", 20, 20, 0}, {8, "newcomer", 5000, 0, 0}});
    table.push(10, 0, {{4, "steady", 20, 20, 0}, {8, "newcomer", 5250, 0, 0}});
    // At 15 s there are earlier processes but no current ones; at 20 s both snapshots are empty.
    table.push(15, 0, {});
    table.push(20, 0, {});
    SensorTopProc sensor = makeSensor();
    sensor.getMetricData();

    // The newcomer is not measured on the poll that first sees it.
    EXPECT_EQ(reportedPids(pollRecord(sensor)), std::vector<uint32_t>({4}));
    // The newcomer now has a baseline: 250 ticks put it ahead of pid 4, which used none but is
    // still listed.
    EXPECT_EQ(reportedPids(pollRecord(sensor)), std::vector<uint32_t>({8, 4}));
    // No process left in the snapshot that went before: still a record, all void.
    for (int poll = 0; poll < 2; ++poll) {
        const dataSet_t* set = pollRecord(sensor);
        for (const Entry& e : reportOf(set)) {
            EXPECT_EQ(fieldAt(set->data, reportOffset, 16), padded("(void)", 16));
            EXPECT_EQ(e.name, "(void)");
            EXPECT_EQ(e.pid, 0u);
        }
    }
}

TEST_F(SensorTopProcTest, ReusedPidWithFewerTicksCountsAsIdle) {
    // The old process has 100000 ticks in total and its successor only 50. An unsigned difference
    // would wrap to a huge load, so the share must be 0 and pid 9, with 5 ticks or 10 per mille,
    // comes first.
    table.push(0, 0, {{7, "oldtimer", 90000, 10000, 100}, {9, "other", 0, 0, 0}});
    table.push(5, 0, {{7, "newborn", 30, 20, 200}, {9, "other", 5, 0, 0}});
    SensorTopProc sensor = makeSensor();
    sensor.getMetricData();
    const dataSet_t* set = pollRecord(sensor);
    EXPECT_EQ(entryAt(set->data, 0).pid, 9u);
    EXPECT_EQ(entryAt(set->data, 0).cpu, 10);
    const Entry reused = entryAt(set->data, 1);
    EXPECT_EQ(reused.pid, 7u);
    // Name and figures describe the process that holds the pid now.
    EXPECT_EQ(reused.name, "newborn");
    EXPECT_EQ(reused.cpu, 0);
}

TEST_F(SensorTopProcTest, FailedSnapshotKeepsThePreviousOne) {
    table.push({-1, {0, 0}, {}});                               // fails before priming
    table.push(10, 0, {{3, "busy", 0, 0, 0}});                  // primes
    // Had this partial map become the baseline, pid 3 would fall from 9999 to 500 ticks at the
    // next poll and look idle, and the ghost would count as already seen.
    table.push({-1, {15, 0}, {{3, "busy", 9999, 0, 0}, {6, "ghost", 0, 0, 0}}});  // fails part-way
    table.push(20, 0, {{3, "busy", 500, 0, 0}, {4, "half", 0, 0, 0}});
    table.push(25, 0, {{3, "busy", 500, 0, 0}, {6, "ghost", 100, 0, 0}});
    SensorTopProc sensor = makeSensor();

    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    EXPECT_EQ(sensor.getStatus(), -1);
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    EXPECT_EQ(sensor.getStatus(), 0);
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    // The status follows the latest poll: -1 after a failure, 0 again after the next good
    // snapshot.
    EXPECT_EQ(sensor.getStatus(), -1);

    // Measured against the snapshot at 10 s: 10 s, 1000 ticks; 4 is new.
    const dataSet_t* set = pollRecord(sensor);
    EXPECT_EQ(sensor.getStatus(), 0);
    EXPECT_EQ(reportedPids(set), std::vector<uint32_t>({3}));
    EXPECT_EQ(entryAt(set->data, 0).interval, 1000u);
    // 500 ticks out of 1000.
    EXPECT_EQ(entryAt(set->data, 0).cpu, 500);
    // Nor is the ghost of the failed pass known as a previous process.
    EXPECT_EQ(reportedPids(pollRecord(sensor)), std::vector<uint32_t>({3}));
    // Five polls took five snapshots, so a failed one is not retried within the same poll.
    EXPECT_EQ(table.calls, 5);
}

TEST_F(SensorTopProcTest, ClockThatStandsStillOrStepsBackReprimes) {
    // 0 keeps the clock at 100.5 s; -3 sets it back to 97.5 s.
    const long steps[] = {0, -3};
    for (long step : steps) {
        SCOPED_TRACE(step);
        ScriptedProcTable scripted;
        scripted.push(100, 500000, {{2, "early", 0, 0, 0}});
        scripted.push(100 + step, 500000, {{2, "early", 100, 0, 0}, {5, "late", 0, 0, 0}});
        scripted.push(105 + step, 500000, {{2, "early", 150, 0, 0}, {5, "late", 250, 0, 0}});
        SensorTopProc sensor(scripted.source(), 100, 16 * GiB);
        sensor.getMetricData();
        const dataSet_t* still = sensor.getMetricData();
        // Without a positive interval there is no share to work out, so the poll yields no record
        // but still counts as good.
        EXPECT_EQ(still->numSets, 0u);
        EXPECT_EQ(sensor.getStatus(), 0);
        // The next poll measures from the snapshot taken when the clock misbehaved.
        const dataSet_t* set = pollRecord(sensor);
        // From the second snapshot "late" used 250 ticks in 5 s and "early" 50, giving 500 and 100
        // per mille. Measured from the first one, "late" would be missing and "early" would show
        // 150 ticks.
        EXPECT_EQ(reportedPids(set), std::vector<uint32_t>({5, 2}));
        EXPECT_EQ(entryAt(set->data, 0).cpu, 500);
        EXPECT_EQ(entryAt(set->data, 1).cpu, 100);
    }
}

TEST_F(SensorTopProcTest, SharesBeyondSixteenBitsSaturate) {
    struct Case {
        const char* what;
        uint64_t memoryBytes;
        uint64_t ticks;      // in one second at 100 ticks per second
        uint32_t rssKB;
        uint16_t cpu, mem;
    };
    // With an interval of 100 ticks, each tick is worth 10 per mille: 6553 ticks give 65530, the
    // last step below the limit of 65535, and 70000 would give 700000. In the third case 1 GiB
    // resident on 1 MiB of memory would be 1024000. A memory size of 0 must give a share of 0, not
    // a division by zero.
    const Case cases[] = {
        {"700 busy CPUs", 16 * GiB, 70000, 0, 65535, 0},
        {"just fits", 16 * GiB, 6553, 0, 65530, 0},
        {"resident far beyond the physical memory", 1024 * 1024, 0, 1048576, 0, 65535},
        {"unknown physical memory", 0, 0, 1048576, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedProcTable scripted;
        scripted.push(0, 0, {{7, "giant", 0, 0, c.rssKB}});
        // User and system time both count. The subtraction keeps the total exact for odd numbers:
        // 6553 splits into 3276 and 3277.
        scripted.push(1, 0, {{7, "giant", c.ticks / 2, c.ticks - c.ticks / 2, c.rssKB}});
        SensorTopProc sensor(scripted.source(), 100, c.memoryBytes);
        sensor.getMetricData();
        const Entry e = entryAt(pollRecord(sensor)->data, 0);
        EXPECT_EQ(e.pid, 7u);
        EXPECT_EQ(e.cpu, c.cpu);
        EXPECT_EQ(e.mem, c.mem);
    }

    // A saturated process keeps its place ahead of the others.
    ScriptedProcTable scripted;
    std::vector<Proc> before, after;
    // These ten reach 60000 per mille, below the limit, and fill the report. Pid 99 would have
    // 1000000; cut to 16 bits that is 16960, which would rank it behind all ten and drop it. Held
    // at 65535 it comes first.
    for (int pid = 1; pid <= 10; ++pid) {
        before.push_back({pid, "busy", 0, 0, 0});
        after.push_back({pid, "busy", 6000, 0, 0});
    }
    before.push_back({99, "giant", 0, 0, 0});
    after.push_back({99, "giant", 100000, 0, 0});
    scripted.push(0, 0, before);
    scripted.push(1, 0, after);
    SensorTopProc sensor(scripted.source(), 100, 16 * GiB);
    sensor.getMetricData();
    EXPECT_EQ(reportedPids(pollRecord(sensor)).front(), 99u);
}

TEST_F(SensorTopProcTest, InitStartsOverFromNoSnapshot) {
    table.push(0, 0, {{3, "busy", 0, 0, 0}});
    table.push(5, 0, {{3, "busy", 10, 0, 0}});
    table.push(10, 0, {{3, "busy", 20, 0, 0}});
    SensorTopProc sensor = makeSensor();
    sensor.getMetricData();
    pollRecord(sensor);
    EXPECT_EQ(sensor.init(), 0);
    // The snapshot at 10 s only primes again, although the one at 5 s would have given it a
    // baseline.
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    EXPECT_EQ(sensor.shutdown(), 0);
}

TEST_F(SensorTopProcTest, DebugSwitchDumpsEverySnapshotUnderTheWorkingDirectory) {
    unsetenv("KELVO_TOPPROC_DEBUG");
    const std::filesystem::path home = std::filesystem::current_path();
    const std::filesystem::path work = dir.file("work");
    std::filesystem::create_directory(work);
    // The working directory belongs to the whole process, so it is set back before the test ends.
    std::filesystem::current_path(work);

    table.push(0, 0, {{42, "worker", 10, 5, 2048}});
    {
        SensorTopProc quiet = makeSensor();
        quiet.getMetricData();
    }
    EXPECT_TRUE(std::filesystem::is_empty(work));

    // The quiet sensor has used up the first snapshot, so the same one is pushed again.
    table.push(0, 0, {{42, "worker", 10, 5, 2048}});
    setenv("KELVO_TOPPROC_DEBUG", "", 1);
    SensorTopProc sensor = makeSensor();
    // The variable is gone before the poll, yet the dump is expected: the sensor takes the setting
    // when it is constructed and keeps it.
    unsetenv("KELVO_TOPPROC_DEBUG");
    sensor.getMetricData();  // the priming snapshot is written too
    std::filesystem::current_path(home);

    std::vector<std::string> contents;
    // Dump files lie one directory level below the working directory. All of them are collected,
    // so a second file would fail the comparison too.
    for (const auto& hour : std::filesystem::directory_iterator(work)) {
        for (const auto& file : std::filesystem::directory_iterator(hour.path())) {
            std::ifstream in(file.path());
            std::ostringstream text;
            text << in.rdbuf();
            contents.push_back(text.str());
        }
    }
    EXPECT_EQ(contents, std::vector<std::string>({"42 worker 10 5 2048 \n"}));
}

// The real process table: the second poll reports this busy process's interval.
TEST_F(SensorTopProcTest, RealProcessTableSmoke) {
    if (initProcMap() != 0) GTEST_SKIP() << "process-information library not available";
    SensorTopProc sensor;
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
    EXPECT_EQ(sensor.getStatus(), 0);
    // Burn some CPU and let the wall clock move on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // volatile keeps the compiler from dropping a loop whose result nobody uses.
    volatile uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < until) ++spin;

    const dataSet_t* set = pollRecord(sensor);
    EXPECT_EQ(sensor.getStatus(), 0);
    expectRecordHeader(set->data, "TopProc", 100, 0, SensorID::TopProc);
    std::vector<Entry> report = reportOf(set);
    // This process is in both snapshots, so at least one entry must be taken. The loop below also
    // uses the first entry's interval as its reference.
    ASSERT_NE(report[0].name, "(void)");
    for (size_t i = 0; i < TOPK; ++i) {
        SCOPED_TRACE(i);
        if (report[i].name == "(void)") continue;
        EXPECT_EQ(report[i].interval, report[0].interval);
        EXPECT_GT(report[i].pid, 0u);
        if (i > 0) {
            EXPECT_LE(report[i].cpu, report[i - 1].cpu);
        }
        // The name field always ends in a NUL.
        EXPECT_EQ(fieldAt(set->data, reportOffset + i * entrySize, 16).back(), '\0');
    }
    // At 100 ticks per second, 300 ms make 30 ticks, so the bound leaves some room.
    EXPECT_GE(report[0].interval, 20u);  // at least the 300 ms spent
}

TEST(TopkMultiset, KeepsTheKGreatestInInsertionOrderAmongEquals) {
    typedef std::pair<int, char> Item;
    struct ByFirst {
        // Compares the number only, so items that differ just in their letter count as equals.
        bool operator()(const Item& a, const Item& b) const { return a.first > b.first; }
    };
    topk_multiset<Item, ByFirst> top(3, ByFirst());
    EXPECT_TRUE(top.empty());
    const Item items[] = {{5, 'a'}, {5, 'b'}, {1, 'c'}, {5, 'd'}, {7, 'e'}, {5, 'f'}};
    std::vector<bool> kept;
    for (const Item& i : items) kept.push_back(top.insert(i));
    // True means kept at that moment, not for good: 'd' pushes out 'c', then 'e' pushes out 'd'.
    // 'f' only equals the least item left, 'b', and is refused.
    EXPECT_EQ(kept, std::vector<bool>({true, true, true, true, true, false}));
    std::vector<char> order;
    for (const Item& i : top) order.push_back(i.second);
    EXPECT_EQ(order, std::vector<char>({'e', 'a', 'b'}));
    EXPECT_EQ(top.rbegin()->second, 'b');
    // The probe's letter plays no part, so it matches both 'a' and 'b'.
    EXPECT_EQ(top.count({5, '?'}), 2u);

    top.erase(top.begin());
    EXPECT_EQ(top.size(), 2u);
    // Below its capacity of three the set takes even an item smaller than all the others.
    EXPECT_TRUE(top.insert({0, 'g'}));  // room again
    EXPECT_EQ(top.rbegin()->second, 'g');

    // A capacity of 0 has to refuse every insert, with no least item to compare against.
    topk_multiset<int> none(0);
    EXPECT_FALSE(none.insert(1));
    EXPECT_TRUE(none.empty());
}

TEST(TopProcReport, FillsBusiestFirstInWireOrderThenVoid) {
    topProcSet_t ranked(TOPK, IPFIXTopProcGreater());
    IPFIXTopProcType a = {"alpha", 300, 12, 34, 500};
    // The pid needs more than 16 bits and the CPU share is above 32767, so a field written too
    // narrow or read as signed would show. It goes in second but must come out first.
    IPFIXTopProcType b = {"beta", 70000, 65000, 1, 500};
    ranked.insert(a);
    ranked.insert(b);
    topReport_t report;
    // Fills the report with a pattern, so that a byte fillTopReport leaves unwritten shows up as a
    // mismatch.
    std::memset(&report, 0xAB, sizeof report);
    fillTopReport(report, ranked);
    EXPECT_EQ(fieldAt(report, 0, 16), padded("beta", 16));
    EXPECT_EQ(be32At(report, 16), 70000u);
    EXPECT_EQ(bigEndianAt(report, 20, 2), 65000u);
    EXPECT_EQ(bigEndianAt(report, 22, 2), 1u);
    EXPECT_EQ(be32At(report, 24), 500u);
    EXPECT_EQ(fieldAt(report, 28, 16), padded("alpha", 16));
    for (size_t i = 2; i < TOPK; ++i) {
        EXPECT_EQ(fieldAt(report, i * entrySize, 16), padded("(void)", 16));
        // The twelve bytes after the name are pid, CPU share, memory share and interval, all zero
        // in a void entry.
        EXPECT_EQ(fieldAt(report, i * entrySize + 16, 12), std::string(12, '\0'));
    }
}

}  // namespace
