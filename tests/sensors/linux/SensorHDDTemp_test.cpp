/*
 * Runs a disk temperature sensor against a scripted tool and a block-device table in a temporary
 * directory. init() reads the table to choose disks and searches the directories for the tool;
 * each getMetricData() then runs the tool once per chosen disk and makes a record from a usable
 * answer. Tests steer the script through files beside it, or replace it, between these two calls.
 * They cover the search rules, the choice of disks, and answers that are empty, late or cut off by
 * a signal.
 */
#include "sensors/linux/SensorHDDTemp.h"

#include <endian.h>
#include <gtest/gtest.h>

#include "sensors/linux/Linux2TestUtil.h"
#include "support/SignalAction.h"
#include "support/fake/SensorLayoutCheck.h"
#include "util/FNV1AHash.h"

using linux2test::countLines;
using namespace std::chrono_literals;

namespace {

// A fake temperature tool (set-user-ID, as the sensor requires) in the second
// of three search directories, and a block-device table fixture.
class SensorHDDTempTest : public ::testing::Test {
protected:
    // The sensor member is constructed before SetUp() runs, so the table and the tool it names
    // appear only now. They have to be in place before a test calls init().
    void SetUp() override {
        rewriteInPlace(diskstats, linux2test::fixture("HDDTemp_diskstats.reply"));
        linux2test::installFake("linux2_hddtemp.sh", dir.file("bin2/hddtemp"), 04755);
        std::filesystem::create_directories(dir.file("bin1"));
        std::filesystem::create_directories(dir.file("bin3"));
        log = captureLogOf(sensor);
    }

    // Sets what the fake tool answers for one disk from the next poll on.
    void reply(const std::string& disk, const std::string& text) {
        linux2test::writeFileAt(dir.file("bin2/replies/" + disk), text);
    }
    // The trailing slashes matter: the sensor appends the tool name directly to each entry.
    std::vector<std::string> searchDirs() const {
        return {dir.file("bin1") + "/", dir.file("bin2") + "/", dir.file("bin3") + "/"};
    }
    static const HDDTempData_t* records(const dataSet_t* set) { return linux2test::recordsOf<HDDTempData_t>(set); }

    // Keep this order: the later members are initialised from dir and diskstats, and the sensor is
    // destroyed before the directory it works in.
    testsupport::TempDir dir;
    std::string diskstats = dir.file("diskstats");
    SensorHDDTemp sensor{diskstats, searchDirs(), 5000ms};
    CapturingLogger* log = nullptr;  // owned by the sensor
};

}  // namespace

TEST_F(SensorHDDTempTest, TableAndRecordLayoutAgree) {
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{sizeof(HDDTempData_t), {0, 64, 100, 108, 120}}}));
    std::vector<uint16_t> ids;
    for (const FieldSpecifier& f : *sensor.getMetricDataDef()) ids.push_back(f.fieldType);
    EXPECT_EQ(ids, (std::vector<uint16_t>{100, 101, 11302, 106, 11320}));
    EXPECT_TRUE(factoryKnows({SensorID::HDDTemp}));
}

TEST_F(SensorHDDTempTest, WholeDisksWithReadsAreChosen) {
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(sensor.getDiskNames(), (std::vector<std::string>{"sda", "sdb", "hda"}));
    EXPECT_EQ(sensor.getToolPath(), dir.file("bin2") + "/hddtemp");
    // A name that could not be handed to the tool safely is not used.
    EXPECT_EQ(countLines(*log, LogNameSpace::esWarning), 1u);
}

TEST_F(SensorHDDTempTest, OutputTableDecidesWhichDisksGetRecords) {
    ASSERT_EQ(sensor.init(), 0);
    // Only a number other than 0 gives a record. In the first row sda yields 45, while the
    // sleeping sdb and the 0 of hda yield nothing; empty text and "x" are dropped in the same way.
    struct {
        const char* sda;
        const char* sdb;
        const char* hda;
        std::vector<std::pair<std::string, uint32_t>> records;
    } cases[] = {
        {"45\n", "drive is sleeping\n", "0\n", {{"sda", 45}}},
        {"45\n", "", "38\n", {{"sda", 45}, {"hda", 38}}},
        {"drive is sleeping\n", "41\n", "x\n", {{"sdb", 41}}},
        {"0\n", "0\n", "", {}},
    };
    // All rows poll one sensor without a new init(). A disk left out in one row can return in a
    // later one, as sdb does in the third, so a poll must not shrink the list of disks.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sda) + "|" + c.sdb + "|" + c.hda);
        reply("sda", c.sda);
        reply("sdb", c.sdb);
        reply("hda", c.hda);
        const dataSet_t* set = sensor.getMetricData();
        ASSERT_EQ(set->numSets, c.records.size());
        EXPECT_EQ(set->setLength, 124u);
        for (size_t i = 0; i < c.records.size(); ++i) {
            const HDDTempData_t& rec = records(set)[i];
            EXPECT_EQ(rec.deviceName, c.records[i].first);
            EXPECT_EQ(be32toh(rec.temp), c.records[i].second);
            // Rebuilds the 8-byte name field: at most 7 characters are copied, the rest stays
            // zero, and the key hash covers all 8 bytes.
            char field[8] = {};
            c.records[i].first.copy(field, 7);
            EXPECT_EQ(rec.metricKey.metricClusterID, FNV1AHash32(field, 8));
            EXPECT_EQ(rec.metricKey.sensorID, SensorID::HDDTemp);
            EXPECT_STREQ(rec.sensorName, "HDDTemp");
        }
    }
}

TEST_F(SensorHDDTempTest, ToolGetsAnArgumentVectorPerDisk) {
    ASSERT_EQ(sensor.init(), 0);
    sensor.getMetricData();
    // The whole call log is compared after a single poll, so init() must not have run the tool
    // either.
    EXPECT_EQ(linux2test::readFile(dir.file("bin2/calls")), "-n /dev/sda\n-n /dev/sdb\n-n /dev/hda\n");
}

TEST_F(SensorHDDTempTest, ToolSearchOrderAndMode) {
    // The sensor takes the first file that has the set-user-ID bit and that its owner may read and
    // execute. In the third row 04311 lacks owner read and 04644 lacks owner execute, so 04500 in
    // the third directory is taken. The found column counts directories from 1.
    struct {
        const char* name;
        mode_t bin1, bin2, bin3;  // 0: no tool there
        int found;                // 0: none
    } cases[] = {
        {"first qualifying directory wins", 0, 04755, 04755, 2},
        {"without set-user-ID not taken", 0755, 04755, 0, 2},
        {"owner must read and execute", 04311, 04644, 04500, 3},
        {"only without set-user-ID", 0755, 0755, 0755, 0},
        {"none at all", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir bins;
        std::vector<std::string> dirs;
        mode_t modes[] = {c.bin1, c.bin2, c.bin3};
        for (int i = 0; i < 3; ++i) {
            std::string d = bins.file("d" + std::to_string(i + 1));
            std::filesystem::create_directories(d);
            if (modes[i] != 0) linux2test::installFake("linux2_hddtemp.sh", d + "/hddtemp", modes[i]);
            dirs.push_back(d + "/");
        }
        SensorHDDTemp probe(diskstats, dirs);
        CapturingLogger* probeLog = captureLogOf(probe);
        if (c.found == 0) {
            EXPECT_EQ(probe.init(), -1);
            EXPECT_EQ(probeLog->count(LogNameSpace::esError, "Could not find executable for hddtemp."), 1u);
        } else {
            EXPECT_EQ(probe.init(), 0);
            EXPECT_EQ(probe.getToolPath(), dirs[c.found - 1] + "hddtemp");
        }
    }
}

TEST_F(SensorHDDTempTest, MissingBlockDeviceTable) {
    SensorHDDTemp missing(dir.file("no-diskstats"), searchDirs());
    CapturingLogger* missingLog = captureLogOf(missing);
    EXPECT_EQ(missing.init(), -1);
    EXPECT_EQ(missingLog->count(LogNameSpace::esError, "Could not read from " + dir.file("no-diskstats")), 1u);
}

TEST_F(SensorHDDTempTest, NoQualifyingDiskStillStarts) {
    // The device has completed reads but still is not chosen. Having no disk to ask is no error
    // for init(), unlike a missing table or tool.
    rewriteInPlace(diskstats, " 259 0 nvme0n1 6431 0 395430 3120 1123 0 40472 1900 0 3480 5020\n");
    ASSERT_EQ(sensor.init(), 0);
    EXPECT_EQ(sensor.getMetricData()->numSets, 0u);
}

TEST_F(SensorHDDTempTest, HangingToolIsCutOffAndOtherDisksReported) {
    SensorHDDTemp quick(diskstats, searchDirs(), 1500ms);
    CapturingLogger* quickLog = captureLogOf(quick);
    ASSERT_EQ(quick.init(), 0);
    reply("sda", "45\n");
    reply("sdb", "41\n");
    // Written after init(), this file makes the tool hang for sda alone. hda has no reply and adds
    // neither a record nor an error line, so the single error belongs to the cut-off.
    linux2test::writeFileAt(dir.file("bin2/hang.sda"), "");
    const dataSet_t* set = quick.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_STREQ(records(set)[0].deviceName, "sdb");
    EXPECT_EQ(countLines(*quickLog, LogNameSpace::esError), 1u);
}

TEST_F(SensorHDDTempTest, ToolEndedBySignalInsideItsFirstLineGivesNoRecordForThatDisk) {
    // For sda it is killed after the first digit of 45; for sdb after its
    // whole line, so 41 stands; hda floods past the output bound. Where
    // SIGCHLD is ignored the kill goes unseen, and the cut line tells it.
    linux2test::writeFileAt(dir.file("bin2/hddtemp"),
                            "#!/bin/sh\ncase \"$2\" in\n/dev/sda) printf 4; kill -KILL $$;;\n"
                            "/dev/sdb) echo 41; kill -KILL $$;;\n*) echo 38; yes;;\nesac\n",
                            04755);
    ASSERT_EQ(sensor.init(), 0);
    const std::string tool = dir.file("bin2") + "/hddtemp";
    const struct {
        void (*sigchld)(int);
        std::string line;
    } cases[] = {
        {SIG_DFL, tool + " was ended by signal 9 for /dev/sda"},
        {SIG_IGN, tool + " stopped inside its first line for /dev/sda, its exit status unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sigchld == SIG_IGN ? "SIGCHLD ignored" : "SIGCHLD default");
        // Must be in force before the poll starts the tool: with SIGCHLD ignored, the system
        // discards the exit status of a child and waiting for it cannot report the signal.
        testsupport::SignalAction sigchld(SIGCHLD, c.sigchld);
        ASSERT_TRUE(sigchld.ok());
        log->clear();
        const dataSet_t* set = sensor.getMetricData();
        EXPECT_EQ(linux2test::keyNamesOf(set, &HDDTempData_t::deviceName), (std::vector<std::string>{"sdb", "hda"}));
        ASSERT_EQ(set->numSets, 2u);
        EXPECT_EQ(be32toh(records(set)[0].temp), 41u);
        EXPECT_EQ(be32toh(records(set)[1].temp), 38u);
        EXPECT_EQ(log->count(LogNameSpace::esError, c.line), 1u);
        // Exactly one error in all: the kill after sdb's complete line and the endless output for
        // hda are not logged as errors.
        EXPECT_EQ(countLines(*log, LogNameSpace::esError), 1u);
    }
}
