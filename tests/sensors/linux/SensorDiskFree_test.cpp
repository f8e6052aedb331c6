/*
 * Runs the disk-space sensor against a fake tool that prints the file "listing", so a test decides
 * what the next poll sees. The listing text is parsed into records, mount points matched by the
 * filter are left out, and the big-endian numbers are turned back with be64toh for comparison. The
 * fixture installs the tool, captures the log and starts the sensor; a test then changes the
 * listing, the filter or the tool and polls. Later tests cover the limits on size, line count,
 * line length and run time, and the ways a tool can end. One test uses the sensor's default tool
 * instead.
 */
#include "sensors/linux/SensorDiskFree.h"

#include <endian.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "sensors/linux/Linux2TestUtil.h"
#include "support/SignalAction.h"
#include "support/fake/SensorLayoutCheck.h"
#include "util/FNV1AHash.h"

using linux2test::countLines;
using namespace std::chrono_literals;

namespace {

// A listing of this line alone gives no records. The text is also pasted into a single-quoted
// shell printf format below, so it must hold no percent sign and no single quote.
const char* const header = "Filesystem     1024-blocks      Used Available Capacity Mounted on\n";

// The sensor runs a fake free-space tool that prints the file "listing".
class SensorDiskFreeTest : public ::testing::Test {
protected:
    // The sensor already holds the tool's path, since members are built before SetUp runs; the
    // file itself is put there only now. The log is captured before init so that messages from
    // init are caught too.
    void SetUp() override {
        linux2test::installFake("linux2_df.sh", tool);
        setListing(linux2test::fixture("DiskFree_odd_mounts.reply"));
        log = captureLogOf(sensor);
        ASSERT_EQ(sensor.init(), 0);
    }

    void setListing(const std::string& text) { linux2test::writeFileAt(dir.file("listing"), text); }

    // Sets the filter anew on every call, so one from an earlier poll does not carry over. The
    // records lie in storage that the sensor keeps and may reuse, so finish with one result before
    // polling again.
    const dataSet_t* poll(const std::string& filterText = "") {
        sensor.setFilter(filterText);
        return sensor.getMetricData();
    }
    static const diskFree_t* records(const dataSet_t* set) { return linux2test::recordsOf<diskFree_t>(set); }
    static std::vector<std::string> mounts(const dataSet_t* set) {
        return linux2test::keyNamesOf(set, &diskFree_t::mountPoint);
    }

    // The order of these members matters: tool is built from dir, and sensor from tool.
    testsupport::TempDir dir;
    std::string tool = dir.file("df");
    SensorDiskFree sensor{tool, 5000ms};
    CapturingLogger* log = nullptr;  // owned by the sensor
};

}  // namespace

TEST_F(SensorDiskFreeTest, TableAndRecordLayoutAgree) {
    const dataSet_t* set = poll();
    // The mount point takes 256 bytes from 100, the key 12 from 356, and three 8-byte numbers
    // follow from 368, which ends the record at 392.
    EXPECT_TRUE(sensorMatchesLayouts(sensor, {{sizeof(diskFree_t), {0, 64, 100, 356, 368, 376, 384}}}, set));
    std::vector<uint16_t> ids;
    for (const FieldSpecifier& f : *sensor.getMetricDataDef()) ids.push_back(f.fieldType);
    EXPECT_EQ(ids, (std::vector<uint16_t>{100, 101, 12120, 106, 12121, 12122, 12123}));
    EXPECT_EQ(sensor.getPollPeriod(), 10000000u);
    EXPECT_TRUE(factoryKnows({SensorID::DiskFree}));
}

TEST_F(SensorDiskFreeTest, OddLinesAreSkippedAndLaterFileSystemsStillReported) {
    const dataSet_t* set = poll();
    // The parser relies on these options: -P keeps a file system on one line, and -k fixes the
    // unit at 1024 bytes.
    EXPECT_EQ(linux2test::readFile(dir.file("args")), "-k -l -P\n");
    ASSERT_EQ(set->setLength, 392u);
    // "/mnt/my disk" shows that a mount point runs to the end of its line and not to the next
    // blank.
    EXPECT_EQ(mounts(set), (std::vector<std::string>{"/", "/dev/shm", "/mnt/my disk", "/boot/efi", "/boot"}));
    EXPECT_EQ(countLines(*log, LogNameSpace::esDebug), 2u);  // set filter, the line without sizes

    const diskFree_t& root = records(set)[0];
    EXPECT_STREQ(root.sensorName, "DiskFree");
    EXPECT_EQ(be64toh(root.capacity), 61611820u);
    EXPECT_EQ(be64toh(root.used), 21443540u);
    EXPECT_EQ(be64toh(root.available), 37006512u);
    char node[MAX_NODE_NAME_LEN];
    EXPECT_EQ(root.metricKey.nodeID, AbstractSensor::getNodeID(node, sizeof(node)));
    EXPECT_EQ(std::string(root.nodeName), node);
    // The hash covers the whole 256-byte field with its zero padding, not just the one character
    // of text; the initializer sets the rest to zero.
    char field[256] = "/";
    EXPECT_EQ(root.metricKey.metricClusterID, FNV1AHash32(field, 256));
    EXPECT_EQ(root.metricKey.sensorID, SensorID::DiskFree);
    EXPECT_EQ(root.metricKey.metricID, 0);
}

TEST_F(SensorDiskFreeTest, FilterOnMountPoints) {
    // The filter names what is left out, and its expression must match the whole mount point: "/"
    // removes the root alone, "/boot.*" removes both /boot and /boot/efi. A different key, a text
    // without a key and the malformed expression "(" remove nothing.
    struct {
        const char* filter;
        std::vector<std::string> reported;
    } cases[] = {
        {"mountPoint=/boot.*", {"/", "/dev/shm", "/mnt/my disk"}},
        {"mountPoint=/", {"/dev/shm", "/mnt/my disk", "/boot/efi", "/boot"}},
        {"mountPoint=/mnt/my disk", {"/", "/dev/shm", "/boot/efi", "/boot"}},
        {"netdev_name=eth0", {"/", "/dev/shm", "/mnt/my disk", "/boot/efi", "/boot"}},
        {"/boot", {"/", "/dev/shm", "/mnt/my disk", "/boot/efi", "/boot"}},
        {"mountPoint=(", {"/", "/dev/shm", "/mnt/my disk", "/boot/efi", "/boot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(mounts(poll(c.filter)), c.reported);
    }
    EXPECT_EQ(log->count(LogNameSpace::esDebug, "Data for key /boot/efi wasn't used because of filter /boot.*"), 1u);
}

TEST_F(SensorDiskFreeTest, LongMountPointIsCutTo255InRecordKeyAndFilter) {
    // 300 characters in all, of which 255 fit in the field beside the closing zero.
    std::string longMount = "/" + std::string(299, 'm');
    setListing(std::string(header) + "/dev/x 10 4 6 40% " + longMount + "\n");
    const dataSet_t* set = poll();
    ASSERT_EQ(set->numSets, 1u);
    char field[256] = {};
    std::memcpy(field, longMount.data(), 255);
    EXPECT_EQ(std::memcmp(records(set)[0].mountPoint, field, 256), 0);
    EXPECT_EQ(records(set)[0].metricKey.metricClusterID, FNV1AHash32(field, 256));
    // The filter sees the cut text, a slash and 254 letters, so {254} matches and drops the record
    // while {299} does not.
    EXPECT_EQ(poll("mountPoint=/m{254}")->numSets, 0u);
    EXPECT_EQ(poll("mountPoint=/m{299}")->numSets, 1u);
}

TEST_F(SensorDiskFreeTest, KeyStaysTheSameFromPollToPoll) {
    // /boot is the fifth record here and the first one in the next listing, so its place must not
    // enter the key. The ID is copied out because the next poll may reuse the record storage.
    uint32_t first = records(poll())[4].metricKey.metricClusterID;
    setListing(std::string(header) + "/dev/vdd1 500000 250001 249999 50% /boot\n");
    const dataSet_t* set = poll();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(records(set)[0].metricKey.metricClusterID, first);
    EXPECT_EQ(be64toh(records(set)[0].used), 250001u);
}

TEST_F(SensorDiskFreeTest, NoOutputNoToolAndHangingTool) {
    setListing(header);
    EXPECT_EQ(poll()->numSets, 0u);
    setListing("");
    EXPECT_EQ(poll()->numSets, 0u);

    // A tool that does not exist fails neither init nor the poll: the set is just empty, and no
    // error is logged.
    SensorDiskFree missing(dir.file("no-df"));
    CapturingLogger* missingLog = captureLogOf(missing);
    ASSERT_EQ(missing.init(), 0);
    EXPECT_EQ(missing.getMetricData()->numSets, 0u);
    EXPECT_EQ(countLines(*missingLog, LogNameSpace::esError), 0u);

    SensorDiskFree hanging(tool, 1500ms);
    CapturingLogger* hangLog = captureLogOf(hanging);
    ASSERT_EQ(hanging.init(), 0);
    // The listing is a full one again, so the empty set and the single error come from the stalled
    // tool running into the 1500 ms limit. The sensor's status stays 0 even so.
    linux2test::writeFileAt(dir.file("hang"), "");
    setListing(linux2test::fixture("DiskFree_odd_mounts.reply"));
    EXPECT_EQ(hanging.getMetricData()->numSets, 0u);
    EXPECT_EQ(countLines(*hangLog, LogNameSpace::esError), 1u);
    EXPECT_EQ(hanging.getStatus(), 0);
}

namespace {

// A listing of count file systems in lines of 32 bytes: "/m0000000" upwards.
std::string manyMounts(size_t count) {
    std::string listing = header;
    listing.reserve(listing.size() + count * 32);
    for (size_t i = 0; i < count; ++i) {
        char line[64];
        // The double blank brings the line to 32 bytes, which the reserve above counts on: 40000
        // lines make 1280000 bytes, more than the 1048576 of one mebibyte.
        std::snprintf(line, sizeof line, "/dev/x 100 50 50  50%% /m%07zu\n", i);
        listing += line;
    }
    return listing;
}

}  // namespace

TEST_F(SensorDiskFreeTest, ListingBeyondOneMebibyteIsReportedWhole) {
    // 40000 file systems: over 1 MiB of listing, then a last line without
    // its newline.
    std::string listing = manyMounts(40000) + "/dev/y 9 8 1 89% /last one";
    ASSERT_GT(listing.size(), 1024u * 1024u);
    setListing(listing);
    const dataSet_t* set = poll();
    ASSERT_EQ(set->numSets, 40001u);
    EXPECT_STREQ(records(set)[39999].mountPoint, "/m0039999");
    EXPECT_STREQ(records(set)[40000].mountPoint, "/last one");
    // 40001 lines are below the line bound, so nothing may be reported as dropped.
    EXPECT_EQ(countLines(*log, LogNameSpace::esWarning), 0u);
}

TEST_F(SensorDiskFreeTest, RoomTakenByAFloodIsGivenBackAtTheNextPoll) {
    setListing(manyMounts(50000));
    ASSERT_EQ(poll()->numSets, 50000u);
    setListing(manyMounts(3));
    const dataSet_t* set = poll();
    ASSERT_EQ(set->numSets, 3u);
    EXPECT_STREQ(records(set)[2].mountPoint, "/m0000002");
    // For three records the room may be at most 6 plus the spare, so one flood does not hold its
    // memory for good.
    EXPECT_LE(sensor.recordRoom(), 2 * 3 + SensorDiskFree::KEPT_SPARE_RECORDS);
    // A steady listing keeps its storage.
    const void* storage = set->data;
    EXPECT_EQ(poll()->data, storage);
}

TEST_F(SensorDiskFreeTest, ListingPastTheLineBoundIsCutWithAWarning) {
    // The heading is not counted: exactly the bound is reported, and the 25 lines above it are
    // named as dropped.
    setListing(manyMounts(SensorDiskFree::MAX_LISTING_LINES + 25));
    // A time limit that a loaded machine cannot reach with this listing.
    SensorDiskFree patient(tool, 120s);
    CapturingLogger* patientLog = captureLogOf(patient);  // owned by the sensor
    ASSERT_EQ(patient.init(), 0);
    const dataSet_t* set = patient.getMetricData();
    ASSERT_EQ(set->numSets, SensorDiskFree::MAX_LISTING_LINES);
    EXPECT_EQ(patientLog->count(LogNameSpace::esWarning, std::string(tool) + " listed more than 200000 file systems: 25 lines dropped"),
              1u);
}

TEST_F(SensorDiskFreeTest, OverlongLineIsSkippedAndTheNextOneRead) {
    // The mount point alone exceeds the line bound. Such a line is left out whole, unlike the
    // 300-character mount point above, which is only cut, and reading goes on after its line feed.
    setListing(std::string(header) + "/dev/x 1 1 0 100% /" + std::string(SensorDiskFree::MAX_LINE_LENGTH, 'z') +
               "\n/dev/y 2 1 1 50% /after\n");
    EXPECT_EQ(mounts(poll()), (std::vector<std::string>{"/after"}));
}

// Depends on the machine it runs on, so it checks only what should hold for any local file system;
// an empty list passes too.
TEST(SensorDiskFreeRealTool, ListsLocalFileSystems) {
    SensorDiskFree sensor;
    ASSERT_EQ(sensor.init(), 0);
    const dataSet_t* set = sensor.getMetricData();
    ASSERT_NE(set, nullptr);
    const diskFree_t* recs = linux2test::recordsOf<diskFree_t>(set);
    for (uint32_t i = 0; i < set->numSets; ++i) {
        EXPECT_EQ(recs[i].mountPoint[0], '/');
        EXPECT_GE(be64toh(recs[i].capacity), be64toh(recs[i].available));
    }
}

TEST_F(SensorDiskFreeTest, ToolEndedBySignalSendsNothingButAFailingStatusStillCounts) {
    // Killed inside its second line, the tool leaves a cut mount point behind
    // ("/ho" of "/home"). Its end is seen; where SIGCHLD is ignored, as a
    // program may have it, the status is lost and the cut line shows it.
    const std::string unknown = tool + " stopped inside a line, its exit status unknown";
    // With the default action the sensor can collect the exit status and name the signal. With
    // SIGCHLD ignored the kernel discards the status of an ended child, so only the unfinished
    // last line is left as evidence.
    const struct {
        const char* signal;
        void (*sigchld)(int);
        std::string line;
    } cases[] = {
        {"KILL", SIG_DFL, tool + " was ended by signal 9"},  {"TERM", SIG_DFL, tool + " was ended by signal 15"},
        {"PIPE", SIG_DFL, tool + " was ended by signal 13"}, {"KILL", SIG_IGN, unknown},
        {"TERM", SIG_IGN, unknown},                          {"PIPE", SIG_IGN, unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + (c.sigchld == SIG_IGN ? ", SIGCHLD ignored" : ""));
        testsupport::SignalAction sigchld(SIGCHLD, c.sigchld);
        ASSERT_TRUE(sigchld.ok());
        // The doubled backslash and percent sign reach the shell's printf as \n and %%, which
        // print a line feed and one percent sign. No line feed follows "/ho", and $$ makes the
        // script signal itself.
        linux2test::writeFileAt(tool,
                                std::string("#!/bin/sh\nprintf '") + header +
                                    "/dev/a 10 4 6 40%% /\\n/dev/b 2000 1000 1000 50%% /ho'\nkill -" + c.signal +
                                    " $$\n",
                                0755);
        log->clear();
        // The complete line for /dev/a is dropped along with the cut one.
        EXPECT_EQ(poll()->numSets, 0u);
        EXPECT_EQ(log->count(LogNameSpace::esError, c.line), 1u);
        EXPECT_EQ(countLines(*log, LogNameSpace::esError), 1u);

        // A tool that could not read one file system lists the others and
        // fails: its whole lines stand, whatever is known of its end.
        linux2test::writeFileAt(tool, std::string("#!/bin/sh\nprintf '") + header +
                                          "/dev/a 10 4 6 40%% /\\n'\necho 'cannot read /mnt' >&2\nexit 1\n", 0755);
        EXPECT_EQ(mounts(poll()), (std::vector<std::string>{"/"}));
    }
    // A listing that ended in its line feed is whole also where the status is lost.
    testsupport::SignalAction sigchld(SIGCHLD, SIG_IGN);
    // The loop has overwritten the tool with its own scripts, so the fake is put back. The listing
    // is still the one from SetUp, with its five file systems.
    linux2test::installFake("linux2_df.sh", tool);
    EXPECT_EQ(poll()->numSets, 5u);
}
