// The disk and physical-disk sensors: their keys ("unknown" names, disk-name
// checks, path numbers) and the per-disk values at the end of their records.
#include "sensors/vesk/CounterSensorTest.h"
#include "support/CaseName.h"

namespace {

TEST_F(CounterSensorTest, DiskRecordKeysAndValues) {
    makeAndInit("VeskDisk");
    // Four records: all three names present, no cluster, no file system, and a repeat of the first
    // record's names to force a collision.
    const dataSet_t* set = poll(replyOf({
        "_rc_ 0 _cl_ c1 _fs_ fs1 _d_ tarq1\n"
        "_r_ _ops_ 1304 _b_ 1312 _tw_ 0.001320 _qt_ 0.001328 _stwpb_ 0.001336 _sqtpb_ 0.001344 _ltwpb_ 0.001352 "
        "_lqtpb_ 0.001360\n"
        "_w_ _ops_ 1368 _b_ 1376 _tw_ 0.001384 _stwpb_ 0.001400 _sqtpb_ 0.001408 _ltwpb_ 0.001416 _lqtpb_ 0.001424",
        "_fs_ fs1 _d_ tarq2",
        "_cl_ c2 _d_ tarq3",
        "_cl_ c1 _fs_ fs1 _d_ tarq1",
    }));
    ASSERT_EQ(set->numSets, 4u);
    EXPECT_EQ(set->setLength, 432u);
    const unsigned char* r0 = recordOf(set, 0);
    // The expected key is chained over the 64-byte name fields in the order cluster, file system,
    // disk; another order would give another id.
    const uint32_t first = testsupport::keyChain({f64("c1"), f64("fs1"), f64("tarq1")});
    expectRecordHeader(r0, "VeskDisk", 292, first, 5);
    EXPECT_EQ(fieldAt(r0, 228, 64), padded("tarq1", 64));
    // Each scripted value is 1000 plus the offset it should land on, so a swapped field shows at
    // once: 1304 belongs at 304, and _tw_ 0.001320 becomes 1320 at offset 320 after scaling by a
    // million. The 0 sits at offset 392, because the _w_ line has no _qt_. Sixteen values of 8
    // bytes from 304 end at 432, the record length.
    EXPECT_EQ(bigEndianRun(r0, 304, 8, 16),
              (std::vector<uint64_t>{1304, 1312, 1320, 1328, 1336, 1344, 1352, 1360, 1368, 1376, 1384, 0, 1400, 1408,
                                     1416, 1424}));
    // Absent names read "unknown" and stay out of the chain.
    EXPECT_EQ(fieldAt(recordOf(set, 1), 100, 64), padded("unknown", 64));
    EXPECT_EQ(keyAt(recordOf(set, 1), 292).metricClusterID, testsupport::keyChain({kAbsent, f64("fs1"), f64("tarq2")}));
    EXPECT_EQ(fieldAt(recordOf(set, 2), 164, 64), padded("unknown", 64));
    EXPECT_EQ(keyAt(recordOf(set, 2), 292).metricClusterID, testsupport::keyChain({f64("c2"), kAbsent, f64("tarq3")}));
    // Same names as record 0, so the hash is already taken and the record moves on to the next id.
    EXPECT_EQ(keyAt(recordOf(set, 3), 292).metricClusterID, first + 1);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "Hash collision in sensor VeskDisk while computing metric key for: c1 fs1 tarq1"),
              1u);
}

// One key repeated thousands of times: each record still gets the next free
// id, but a poll logs only its first steps one by one and counts the rest
// (2999 * 3000 / 2 steps in all) into one line; the next poll counts afresh.
TEST_F(CounterSensorTest, OneDiskRepeatedThousandsOfTimesLogsItsFirstStepsAndOneCount) {
    makeAndInit("VeskDisk");
    constexpr uint32_t kRepeats = 3000;
    std::vector<std::string> records(kRepeats, "_cl_ c1 _fs_ fs1 _d_ d1");
    records[0] = "_rc_ 0 " + records[0];
    const std::string reply = replyOf(records);
    const uint32_t first = testsupport::keyChain({f64("c1"), f64("fs1"), f64("d1")});
    // Record i needs i steps to find a free id, so records 1 to 4 use up the ten single lines (1 +
    // 2 + 3 + 4). All records together take 4498500 steps, which leaves 4498490 for the closing
    // count.
    std::vector<CapturingLogger::Line> lines(
        10, {LogNameSpace::esError, "Hash collision in sensor VeskDisk while computing metric key for: c1 fs1 d1"});
    lines.push_back({LogNameSpace::esError, "Hash collision in sensor VeskDisk: 4498490 more collision steps in this "
                                            "poll (only the first 10 are logged one by one)"});
    // The second round must give the same ids and the same lines, which holds only if the taken
    // ids and the step count start over with each poll.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Without this the second round would also find the lines of the first.
        log->clear();
        const dataSet_t* set = poll(reply);
        ASSERT_EQ(set->numSets, kRepeats);
        for (uint32_t i = 0; i < kRepeats; ++i)
            ASSERT_EQ(keyAt(recordOf(set, i), 292).metricClusterID, first + i) << "record " << i;
        EXPECT_EQ(collisionLines(), lines);
    }
}

struct BadDisk {
    const char* name;
    std::string diskKeys;  // the second record's disk part
    const char* message;
};
// Joins the fixture with a parameter, so each bad name runs against a sensor of its own.
class DiskNameCheck : public CounterSensorTest, public ::testing::WithParamInterface<BadDisk> {};

TEST_P(DiskNameCheck, DropsThePollWithOneMessagePerOutage) {
    makeAndInit("VeskDisk");
    // The first record is valid, so an empty result shows that one bad disk drops the whole poll
    // and not just its own record.
    const std::string reply = replyOf({"_rc_ 0 _fs_ fs1 _d_ good", "_fs_ fs1 " + GetParam().diskKeys});
    EXPECT_EQ(poll(reply)->numSets, 0u);
    // A second bad poll in a row belongs to the same outage, so both counts below stay at 1.
    EXPECT_EQ(poll(reply)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, GetParam().message), 1u);
    EXPECT_EQ(log->count(LogNameSpace::esError, "kavstat ds data check returned with error, invalid key or data, "
                                                "records will be ignored!"),
              1u);
    // A good reply gets through again right after the dropped polls.
    EXPECT_EQ(poll(replyOf({"_rc_ 0 _fs_ fs1 _d_ good"}))->numSets, 1u);
}
// The tab in the third row comes after the quote and 69 letters, beyond the 63 characters the
// record field keeps, so the check has to look at the whole name and not at its cut form. In the
// second row _x_ is read as the next key, which leaves _d_ without a value.
const BadDisk kBadDisks[] = {
    {"no disk key", "_x_ 1", "No disk name found in disk data"},
    {"disk key without value", "_d_ _x_ 1", "No disk name found in disk data"},
    {"control character past the field", "_d_ '" + std::string(69, 'n') + "\t'",
     "Non-printable disk name found in disk data"},
    {"byte above 0x7e", "_d_ tarq\xc3\xa9", "Non-printable disk name found in disk data"},
};
INSTANTIATE_TEST_SUITE_P(Names, DiskNameCheck, ::testing::ValuesIn(kBadDisks),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

TEST_F(CounterSensorTest, LongPrintableDiskNameIsCut) {
    makeAndInit("VeskDisk");
    const std::string name(70, 'n');
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _d_ " + name}));
    ASSERT_EQ(set->numSets, 1u);
    // The field holds 64 bytes but only 63 characters of the name, leaving the last byte as
    // terminator.
    EXPECT_EQ(fieldAt(recordOf(set, 0), 228, 64), padded(name.substr(0, 63), 64));
}

TEST_F(CounterSensorTest, PhysicalDiskPathsAreNumberedPerDiskInReplyOrder) {
    makeAndInit("VeskPDDisk");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _d_ d1\n_r_ _ops_ 184", "_d_ d1", "_d_ d2\n_w_ _lqtpb_ 0.000304",
                                         "_d_ d1"}));
    ASSERT_EQ(set->numSets, 4u);
    EXPECT_EQ(set->setLength, 312u);
    // The count runs per disk: d2 starts at path000 although d1 already has two paths, and d1 then
    // goes on with path002.
    const char* paths[] = {"path000", "path001", "path000", "path002"};
    const char* names[] = {"d1", "d1", "d2", "d1"};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const unsigned char* r = recordOf(set, i);
        EXPECT_EQ(fieldAt(r, 100, 64), padded(names[i], 64));
        EXPECT_EQ(fieldAt(r, 164, 8), padded(paths[i], 8));
        // The path is part of the key as an 8-byte field, so records of the same disk on different
        // paths get different ids without a collision.
        expectRecordHeader(r, "VeskPDDisk", 172, testsupport::keyChain({f64(names[i]), {paths[i], 8}}), 16);
    }
    // Values are again chosen to match their offsets: 184 at 184, and 0.000304 scaled by a million
    // at 304.
    EXPECT_EQ(be64At(recordOf(set, 0), 184), 184u);
    EXPECT_EQ(be64At(recordOf(set, 2), 304), 304u);
    EXPECT_TRUE(reported().size() == 1u);  // only the per-bucket note
}

TEST_F(CounterSensorTest, PhysicalDiskWithHashInItsNameDropsThePoll) {
    makeAndInit("VeskPDDisk");
    EXPECT_EQ(poll(replyOf({"_rc_ 0 _d_ d1", "_d_ d#2"}))->numSets, 0u);
    // A '#' is reported only by the general data check line; there is no message of its own about
    // the disk name.
    EXPECT_FALSE(log->contains(LogNameSpace::esError, "disk name"));
    EXPECT_TRUE(log->contains(LogNameSpace::esError, "kavstat pd_ds data check returned with error"));
}

TEST_F(CounterSensorTest, ThousandAndFirstPathOfADiskCollidesWithTheHundredAndFirst) {
    makeAndInit("VeskPDDisk");
    std::vector<std::string> records(1001, "_d_ d1");
    records[0] = "_rc_ 0 _d_ d1";
    const dataSet_t* set = poll(replyOf(records));
    ASSERT_EQ(set->numSets, 1001u);
    // The path field keeps seven characters, so "path1000" is cut to "path100", the text that
    // record 100 already carries.
    EXPECT_EQ(fieldAt(recordOf(set, 1000), 164, 8), padded("path100", 8));
    const uint32_t taken = testsupport::keyChain({f64("d1"), {"path100", 8}});
    EXPECT_EQ(keyAt(recordOf(set, 100), 172).metricClusterID, taken);
    EXPECT_EQ(keyAt(recordOf(set, 1000), 172).metricClusterID, taken + 1);
    // Paths 0 to 999 all differ within the field, so record 1000 is the only one to collide, and
    // it needs a single step.
    EXPECT_EQ(log->count(LogNameSpace::esError, "Hash collision in sensor VeskPDDisk while computing metric key for: d1"),
              1u);
}

}  // namespace
