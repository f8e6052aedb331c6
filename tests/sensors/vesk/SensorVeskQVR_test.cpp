// The three wide-area caching sensors: their keys, metric tables, values at
// their record offsets, the node sensor's one record, and their polls: every
// poll timed, failures logged once per outage.
#include <arpa/inet.h>

#include "sensors/vesk/CounterSensorTest.h"
#include "support/CaseName.h"

namespace {

TEST_F(CounterSensorTest, QvrFsRecordsInReplyOrderWithTheirOwnKeys) {
    makeAndInit("VeskQVRFS");
    // Most values equal the record offset where they must land, such as _br_ 176 at byte 176. The
    // later records use 1176 and 2176, so a mix-up between records shows as well.
    const dataSet_t* set = poll(replyOf({
        "_rc_ 0 _fs_ fs1 _br_ 176 _bw_ 184 _tr_ 0.000264 _hdi_ 288 _fex_ 292 _nqm_ 304 _lookup_ 312 320 328 336 344 "
        "_write_ 1232 1240 1248 1256 1264",
        "_fs_ fs2 _br_ 1176",
        "_fs_ fs3 _br_ 2176",
    }));
    ASSERT_EQ(set->numSets, 3u);
    // The last write value starts at 1264 and takes 8 bytes, which gives the record length of
    // 1272.
    EXPECT_EQ(set->setLength, 1272u);
    const unsigned char* r0 = recordOf(set, 0);
    expectRecordHeader(r0, "VeskQVRFS", 164, testsupport::keyChain({f64("fs1")}), 27);
    EXPECT_EQ(fieldAt(r0, 100, 64), padded("fs1", 64));
    EXPECT_EQ(be64At(r0, 176), 176u);
    EXPECT_EQ(be64At(r0, 184), 184u);
    EXPECT_EQ(be64At(r0, 264), 264u);  // 0.000264 s in microseconds
    // These two are 4-byte fields, side by side at 288 and 292, among values of 8 bytes.
    EXPECT_EQ(be32At(r0, 288), 288u);
    EXPECT_EQ(be32At(r0, 292), 292u);
    EXPECT_EQ(be64At(r0, 304), 304u);
    EXPECT_EQ(bigEndianRun(r0, 312, 8, 5), (std::vector<uint64_t>{312, 320, 328, 336, 344}));
    // Each operation has five 8-byte values, 40 bytes in all. "write" has index 23, so it starts
    // at 312 + 23 * 40 = 1232.
    EXPECT_EQ(bigEndianRun(r0, 1232, 8, 5), (std::vector<uint64_t>{1232, 1240, 1248, 1256, 1264}));
    expectRecordHeader(recordOf(set, 1), "VeskQVRFS", 164, testsupport::keyChain({f64("fs2")}), 27);
    EXPECT_EQ(be64At(recordOf(set, 1), 176), 1176u);
    expectRecordHeader(recordOf(set, 2), "VeskQVRFS", 164, testsupport::keyChain({f64("fs3")}), 27);
    EXPECT_EQ(be64At(recordOf(set, 2), 176), 2176u);
    EXPECT_TRUE(reported().empty());
}

TEST_F(CounterSensorTest, QvrFsSameFileSystemTwiceIsRaisedByOne) {
    makeAndInit("VeskQVRFS");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _fs_ kvfs1", "_fs_ kvfs1"}));
    ASSERT_EQ(set->numSets, 2u);
    // Both records are kept. The second would have the same key as the first, so its key is raised
    // by one and the clash is logged with the name.
    EXPECT_EQ(keyAt(recordOf(set, 1), 164).metricClusterID, testsupport::keyChain({f64("kvfs1")}) + 1);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "Hash collision in sensor VeskQVRFS while computing metric key for: kvfs1"),
              1u);
}

// A missing name is written as "unknown" but is not hashed as that word: the key stays 0. The
// second nameless record then clashes with the first and gets 1.
TEST_F(CounterSensorTest, QvrFsMissingNamesReadUnknownFromZero) {
    makeAndInit("VeskQVRFS");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _br_ 5", "_br_ 6"}));
    ASSERT_EQ(set->numSets, 2u);
    EXPECT_EQ(fieldAt(recordOf(set, 0), 100, 64), padded("unknown", 64));
    EXPECT_EQ(keyAt(recordOf(set, 0), 164).metricClusterID, 0u);
    EXPECT_EQ(keyAt(recordOf(set, 1), 164).metricClusterID, 1u);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "Hash collision in sensor VeskQVRFS while computing metric key for: unknown"),
              1u);
}

TEST_F(CounterSensorTest, QvrFsetKeysChainFileSystemThenFileset) {
    makeAndInit("VeskQVRFSET");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _fs_ fs1 _fset_ root _br_ 240", "_fset_ home _br_ 1240"}));
    ASSERT_EQ(set->numSets, 2u);
    // The fileset name adds 64 bytes to the file system sensor's 1272, and it moves the key from
    // 164 to 228 and _br_ from 176 to 240.
    EXPECT_EQ(set->setLength, 1336u);
    const unsigned char* r0 = recordOf(set, 0);
    expectRecordHeader(r0, "VeskQVRFSET", 228, testsupport::keyChain({f64("fs1"), f64("root")}), 28);
    EXPECT_EQ(fieldAt(r0, 100, 64), padded("fs1", 64));
    EXPECT_EQ(fieldAt(r0, 164, 64), padded("root", 64));
    EXPECT_EQ(be64At(r0, 240), 240u);
    // No file system: the chain starts from 0 at the fileset.
    const unsigned char* r1 = recordOf(set, 1);
    expectRecordHeader(r1, "VeskQVRFSET", 228, testsupport::keyChain({kAbsent, f64("home")}), 28);
    EXPECT_EQ(fieldAt(r1, 100, 64), padded("unknown", 64));
    EXPECT_EQ(be64At(r1, 240), 1240u);
}

// This record has no names of its own after the common header, so the key sits at 100, there is
// nothing to hash into it, and the values start at 112.
TEST_F(CounterSensorTest, QvrNodeRecordHasKeyZero) {
    makeAndInit("VeskQVR");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _br_ 112 _nqm_ 240"}));
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(set->setLength, 1208u);
    expectRecordHeader(recordOf(set, 0), "VeskQVR", 100, 0, 26);
    EXPECT_EQ(be64At(recordOf(set, 0), 112), 112u);
    EXPECT_EQ(be64At(recordOf(set, 0), 240), 240u);
}

// The node sensor holds one record: a reply of several never claims more,
// and the last record's values stand.
TEST_F(CounterSensorTest, QvrNodeNeverClaimsMoreThanItsOneRecord) {
    makeAndInit("VeskQVR");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _br_ 1", "_br_ 2", "_br_ 3 _bw_ 33"}));
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(be64At(recordOf(set, 0), 112), 3u);
    EXPECT_EQ(be64At(recordOf(set, 0), 120), 33u);
    // The shorter reply must not show the _bw_ 33 of the poll before: a value the reply leaves out
    // reads 0.
    set = poll(replyOf({"_rc_ 0 _br_ 4"}));
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(be64At(recordOf(set, 0), 112), 4u);
    EXPECT_EQ(be64At(recordOf(set, 0), 120), 0u);
}

TEST_F(CounterSensorTest, QvrFsShortOrMissingOperationArraysAreZero) {
    makeAndInit("VeskQVRFS");
    // The three cases are an exact array, one with a sixth value, which is ignored, and one with
    // only four, which is dropped whole instead of being filled in part.
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _fs_ a _lookup_ 1 2 3 4 5 _write_ 6 7 8 9 10 11 _open_ 1 2 3 4"}));
    ASSERT_EQ(set->numSets, 1u);
    // The values start at 176 and the operations 136 bytes after them, at 312; operation n is then
    // at 40 * n from here.
    const unsigned char* ops = recordOf(set, 0) + 176 + 136;
    EXPECT_EQ(bigEndianRun(ops, 0, 8, 5), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(bigEndianRun(ops, 40 * 23, 8, 5), (std::vector<uint64_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(bigEndianRun(ops, 40 * 18, 8, 5), std::vector<uint64_t>(5, 0));  // "open" has four values
    EXPECT_EQ(bigEndianRun(ops, 40 * 1, 8, 5), std::vector<uint64_t>(5, 0));   // "getattr" missing
}

// A poll with fewer records, then one with more: nothing of an earlier poll
// is left in them.
TEST_F(CounterSensorTest, QvrFsRecordsArriveZeroedAsTheirCountChanges) {
    makeAndInit("VeskQVRFS");
    // The third record gets _br_ and write values here, is absent from the second poll and returns
    // without values in the third. Anything left in its memory would show up there.
    poll(replyOf({"_rc_ 0 _fs_ a _br_ 1 _lookup_ 1 2 3 4 5", "_fs_ b _br_ 2", "_fs_ c _br_ 3 _write_ 1 2 3 4 5"}));
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _fs_ a", "_fs_ b"}));
    ASSERT_EQ(set->numSets, 2u);
    EXPECT_EQ(be64At(recordOf(set, 0), 176), 0u);
    EXPECT_EQ(be64At(recordOf(set, 0), 312), 0u);
    set = poll(replyOf({"_rc_ 0 _fs_ a", "_fs_ b", "_fs_ c"}));
    ASSERT_EQ(set->numSets, 3u);
    EXPECT_EQ(be64At(recordOf(set, 2), 176), 0u);
    EXPECT_EQ(bigEndianRun(recordOf(set, 2), 176 + 136 + 40 * 23, 8, 5), std::vector<uint64_t>(5, 0));
}

// The parameter is the sensor's name; the tests below hold for all three sensors alike.
class QvrPolls : public CounterSensorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QvrPolls, EveryPollIsTimedFailedOnesToo) {
    makeAndInit(GetParam());
    pollMillis = 150;
    EXPECT_EQ(poll(std::nullopt)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, "No results received from kavstat, no metrics to report."), 1u);
    // The reply names a file system and a fileset so that it suits all three sensors, and one
    // record is the most the node sensor can report.
    EXPECT_EQ(poll(replyOf({"_rc_ 0 _fs_ a _fset_ b"}))->numSets, 1u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
    // Two warnings for two polls show that the failed one was timed too. The text gives the
    // measured time, 150 ms, in seconds and is the same for the three sensors.
    EXPECT_EQ(log->count(LogNameSpace::esWarning, "getData in SensorVeskQVR* took more than 0.150000 seconds"), 2u);
    pollMillis = 100;
    poll(replyOf({"_rc_ 0 _fs_ a _fset_ b"}));
    EXPECT_FALSE(log->contains(LogNameSpace::esWarning, "0.100000 seconds"));  // exactly 100 ms is not slow
}

TEST_P(QvrPolls, NegativeReturnCodesFailThePollAndArePrintedSigned) {
    makeAndInit(GetParam());
    const std::string good = replyOf({"_rc_ 0 _fs_ a _fset_ b"});
    std::vector<uint32_t> sent;
    // A good poll stands between the failures because a second failure in the same outage would
    // not be logged.
    for (const std::string& reply :
         {good, replyOf({"_rc_ -1 _fs_ a"}), good, replyOf({"_rc_ -22 _fs_ a"})})
        sent.push_back(poll(reply)->numSets);
    EXPECT_EQ(sent, (std::vector<uint32_t>{1, 0, 1, 0}));
    std::vector<std::string> logged;
    for (const auto& line : reported()) logged.push_back(line.text);
    // The first good poll logs nothing, since no outage came before it, and nothing follows the
    // last failure because no good poll ends it.
    EXPECT_EQ(logged, (std::vector<std::string>{"Error from kavstat: -1, no metrics to report ", "Resumed reporting.",
                                                "Error from kavstat: -22, no metrics to report "}));
}

INSTANTIATE_TEST_SUITE_P(Sensors, QvrPolls, ::testing::Values("VeskQVR", "VeskQVRFS", "VeskQVRFSET"),
                         [](const auto& p) { return std::string(p.param); });

// The firstValue fields name the row to check near the start of the values; the fset case looks at
// row 20, shortly before its operations begin at row 23.
struct QvrTable {
    const char* name;
    const char* sensor;
    uint32_t rows;
    size_t firstValueRow;
    const char* firstValueName;
    uint16_t firstValueID;
    const char* lastName;
    uint16_t lastID;
};
class QvrMetricTable : public CounterSensorTest, public ::testing::WithParamInterface<QvrTable> {};

TEST_P(QvrMetricTable, GeneratedRows) {
    const QvrTable& c = GetParam();
    // The sensor is made but not initialised: the metric table has to be complete without that.
    make(c.sensor);
    ASSERT_EQ(sensor->getNumVirtualSensors(), 1u);
    ASSERT_EQ(sensor->getNumFields(0), c.rows);
    const auto* rows = static_cast<const MetricsMetadata*>(sensor->getMetaData()->data);
    EXPECT_STREQ(rows[c.firstValueRow].metricName, c.firstValueName);
    // The numbers in the table are kept in network byte order, so each is converted before it is
    // compared.
    EXPECT_EQ(ntohs(rows[c.firstValueRow].metricID), c.firstValueID);
    EXPECT_STREQ(rows[c.rows - 1].metricName, c.lastName);
    EXPECT_EQ(ntohs(rows[c.rows - 1].metricID), c.lastID);
    EXPECT_EQ(ntohs(rows[c.rows - 1].metricSemantic), SEMTYPE_TOTALCOUNTER);
    // The first operation's "inflight" (second value) is a level.
    const size_t inflight = c.rows - 120 + 1;
    // The second and the last of those 120 rows are 118 apart, and so are their IDs: 13759 - 118 =
    // 13641 for the node sensor.
    EXPECT_EQ(ntohs(rows[inflight].metricID), c.lastID - 118);
    EXPECT_EQ(ntohs(rows[inflight].metricSemantic), SEMTYPE_QUANTITY);
    uint32_t length = 0;
    for (uint32_t i = 0; i < c.rows; ++i) length += ntohs(rows[i].metricLen);
    // The field lengths must add up to the record length that the polls report. Each further name
    // adds one row and 64 bytes: 1208, 1272, 1336.
    EXPECT_EQ(length, c.rows == 141 ? 1208u : c.rows == 142 ? 1272u : 1336u);
}

// IDs do not simply follow the row number. In the node table, rows 3 and 140 are 137 apart but
// their IDs, 13620 and 13759, are 139 apart, so an ID cannot be worked out from its row alone.
const QvrTable kQvrTables[] = {
    {"node", "VeskQVR", 141, 3, "vesk_qvr_bytes_read", 13620, "vesk_qvr_write_filter", 13759},
    {"fs", "VeskQVRFS", 142, 4, "vesk_qvr_fs_bytes_read", 13820, "vesk_qvr_fs_write_filter", 13959},
    {"fset", "VeskQVRFSET", 143, 20, "vesk_qvr_fset_fset_expired", 14036, "vesk_qvr_fset_write_filter", 14159},
};
INSTANTIATE_TEST_SUITE_P(Tables, QvrMetricTable, ::testing::ValuesIn(kQvrTables), testsupport::CaseName());

}  // namespace
