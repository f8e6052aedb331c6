/*
 * Feeds proxy replies through the generic sensor code and compares the resulting binary records,
 * the size of the returned set and the log lines. Reply text goes through GenericParser::parse,
 * the parsed records go to GenericRecords::fill, and the set that comes back is read at fixed byte
 * offsets. Several tests poll one GenericRecords more than once, because collision handling, the
 * pausing of error logs and the clearing of old values show only across polls. The parameterized
 * suite at the end bypasses parser and records and calls convertGenericValue directly.
 */
#include "sensors/GenericRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors/GenericParser.h"
#include "sensors/GenericTestSupport.h"
#include "support/CaseName.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/CapturingLogger.h"
#include "util/FNV1AHash.h"

namespace {

using LogNameSpace::esDebug;
using LogNameSpace::esError;
using LogNameSpace::esInfo;
using LogNameSpace::esWarning;

// Offsets of the fixture's record: node 64, sensor 36, disk 8, part 8, key 12,
// reads 8, queue 4, load 4, busy 8.
constexpr size_t DISK = 100, PART = 108, KEY = 116, READS = 128, QUEUE = 136, LOAD = 140, BUSY = 144, LENGTH = 152;

// Expected ids come from the same FNV-1a function, over the string's bytes without a terminating
// zero. A match therefore shows which text was hashed, not that the hash function itself is right.
uint32_t hashOf(const std::string& s) { return FNV1AHash32(s.data(), static_cast<uint32_t>(s.size())); }

// gtest builds a new fixture object for each test, so the state GenericRecords carries from poll
// to poll, such as the error-log pause, starts fresh in each one.
class GenericRecordsTest : public ::testing::Test {
protected:
    GenericRecordsTest() : spec(generictest::specOf(generictest::fixture("GenDisk.cfg"))), records(spec.metrics) {}

    // The parse result is a temporary that is gone once this returns, so the set must hold its own
    // bytes and not point into it. Owner and log stay the same from call to call, and only the
    // reply changes between polls.
    const dataSet_t* poll(const std::string& reply) {
        return records.fill(GenericParser::parse("disks", reply, true).records, owner, log);
    }
    // There is no range check: callers assert numSets first, since an index at or past it would
    // read outside the set. Records lie back to back, so record 1 of the fixture's layout starts
    // at byte 152.
    const uint8_t* record(const dataSet_t* set, size_t i) {
        return static_cast<const uint8_t*>(set->data) + i * set->setLength;
    }
    // Pairs are joined as they stand, so each must end its own lines with a newline; otherwise the
    // end marker would run into the last value.
    static std::string reply(const std::vector<std::string>& pairs) {
        std::string text = "_response_ begin\n";
        for (const std::string& p : pairs) text += p;
        return text + "_response_ end\n";
    }

    // Must stay declared before records: members are built in declaration order, and records is
    // constructed from spec.metrics.
    GenericSensorSpec spec;
    GenericRecords records;
    // records is built from the metric table alone, so the sensor id expected in the keys comes
    // from here, as do the names that replace "-" in a reply.
    GenericRecords::Owner owner{"gen-node", "GenDisk", 70};
    CapturingLogger log;
};

TEST_F(GenericRecordsTest, FixtureReplyGivesTheRecordBytes) {
    // The offsets hold for this layout only: 64+36+8+8+12+8+4+4+8 = 152. A changed metric table in
    // the fixture stops the test here instead of giving misplaced reads below.
    ASSERT_EQ(records.recordLength(), LENGTH);
    const dataSet_t* set = poll(generictest::fixture("GenDisk.reply"));
    ASSERT_EQ(set->numSets, 2u);
    ASSERT_EQ(set->setLength, LENGTH);

    const uint8_t* own = record(set, 0);
    // "-" stands for the daemon's node and the configured sensor name.
    EXPECT_EQ(fieldAt(own, 0, 64), padded("gen-node", 64));
    EXPECT_EQ(fieldAt(own, 64, 36), padded("GenDisk", 36));
    EXPECT_EQ(fieldAt(own, DISK, 8), padded("sda", 8));
    // Disk and part are joined without a separator for the hash, so disk "sda1" with an empty part
    // would start from the same cluster id as this record.
    EXPECT_EQ(fieldAt(own, PART, 8), padded("1", 8));
    MetricKey key = keyAt(own, KEY);
    // Node id over the name's own length, not the 64-byte field.
    EXPECT_EQ(key.nodeID, hashOf("gen-node"));
    // The chain over the further keys is the hash of their concatenation.
    EXPECT_EQ(key.metricClusterID, hashOf("sda1"));
    EXPECT_EQ(key.sensorID, 70);
    EXPECT_EQ(key.metricID, 0);
    EXPECT_EQ(be64At(own, READS), 12u);
    EXPECT_EQ(be32At(own, QUEUE), 7u);
    EXPECT_EQ(be32At(own, LOAD), 123u);
    EXPECT_EQ(be64At(own, BUSY), 1500000u);

    const uint8_t* other = record(set, 1);
    EXPECT_EQ(fieldAt(other, 0, 64), padded("other-node", 64));
    EXPECT_EQ(fieldAt(other, 64, 36), padded("Remote", 36));
    EXPECT_EQ(fieldAt(other, PART, 8), padded("", 8));
    EXPECT_EQ(keyAt(other, KEY).nodeID, hashOf("other-node"));
    EXPECT_EQ(keyAt(other, KEY).metricClusterID, hashOf("sdb"));  // an empty key adds nothing
    EXPECT_EQ(be64At(other, READS), UINT64_MAX);
    EXPECT_EQ(be32At(other, QUEUE), UINT32_MAX);
    EXPECT_EQ(be32At(other, LOAD), static_cast<uint32_t>(-122));  // -123.4 + 0.5, toward zero
    EXPECT_EQ(be64At(other, BUSY), 1u);

    EXPECT_EQ(log.count(esDebug, "Proxy provided no valid node name: -, using quorind internal node name: gen-node"),
              1u);
    EXPECT_EQ(log.count(esDebug, "Proxy provided no valid sensor name: -, using quorind internal sensor name: GenDisk"),
              1u);
    // A warning or error for either record fails here, so the fixture's reply has to stay free of
    // key and conversion problems.
    for (const CapturingLogger::Line& l : log.lines()) EXPECT_EQ(l.severity, esDebug) << l.text;
}

// A text field keeps room for a terminating zero: 70 letters leave 63 in the 64-byte node field,
// and the disk's 10 leave 7 in 8 bytes. If the cut text were hashed, disks that differ only after
// the seventh letter would share a cluster id.
TEST_F(GenericRecordsTest, LongKeyIsCutInItsFieldButHashedWhole) {
    const std::string node(70, 'n');
    const dataSet_t* set = poll(reply({"_key_ node:" + node + " sensor:s disk:sdabcdefgh part:2\n_val_ reads:1\n"}));
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(fieldAt(record(set, 0), 0, 64), padded(std::string(63, 'n'), 64));
    EXPECT_EQ(fieldAt(record(set, 0), DISK, 8), padded("sdabcde", 8));
    EXPECT_EQ(keyAt(record(set, 0), KEY).nodeID, hashOf(node));
    EXPECT_EQ(keyAt(record(set, 0), KEY).metricClusterID, hashOf("sdabcdefgh2"));
}

// The nodes differ, yet the second record still moves: uniqueness is judged on the cluster id
// alone, without the node id. Taken ids are forgotten between polls; otherwise the second round
// would find the hash and the hash plus one occupied and give its first record plus two.
TEST_F(GenericRecordsTest, EqualKeysInOnePollAreRaisedByOneEachPoll) {
    const std::string twice = reply({"_key_ node:a sensor:s disk:sda part:1\n_val_ reads:1 queue:1 load:1 busy:1\n",
                                     "_key_ node:b sensor:s disk:sda part:1\n_val_ reads:2 queue:1 load:1 busy:1\n"});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The expected count is per poll, so without this the second round would count two. It
        // also shows that collision errors are logged again in the next poll, unlike the record
        // problems that are paused.
        log.clear();
        const dataSet_t* set = poll(twice);
        ASSERT_EQ(set->numSets, 2u);
        EXPECT_EQ(keyAt(record(set, 0), KEY).metricClusterID, hashOf("sda1"));
        EXPECT_EQ(keyAt(record(set, 1), KEY).metricClusterID, hashOf("sda1") + 1);
        EXPECT_EQ(log.count(esError, "Hash collision in sensor GenDisk while computing metric key for: disk part "),
                  1u);
    }
}

// One key repeated thousands of times: the ids of the one-by-one walk, the
// first steps logged one by one and the rest counted in one line.
TEST_F(GenericRecordsTest, OneKeyRepeatedThousandsOfTimesLogsItsFirstStepsAndOneCount) {
    constexpr uint32_t kRepeats = 3000;
    std::vector<std::string> pairs(kRepeats,
                                   "_key_ node:a sensor:s disk:sda part:1\n_val_ reads:1 queue:1 load:1 busy:1\n");
    const dataSet_t* set = poll(reply(pairs));
    ASSERT_EQ(set->numSets, kRepeats);
    // Record i finds i ids already taken and steps past them one at a time. ASSERT stops at the
    // first wrong record instead of printing up to 3000 failures.
    for (uint32_t i = 0; i < kRepeats; ++i)
        ASSERT_EQ(keyAt(record(set, i), KEY).metricClusterID, hashOf("sda1") + i) << "record " << i;
    std::vector<CapturingLogger::Line> lines(
        10, {esError, "Hash collision in sensor GenDisk while computing metric key for: disk part "});
    // Record i costs i steps, in total 0 + 1 + ... + 2999 = 2999 * 3000 / 2 = 4498500. Ten are
    // logged singly, which leaves 4498490; a different kRepeats needs a new figure here.
    lines.push_back({esError, "Hash collision in sensor GenDisk: 4498490 more collision steps in this poll (only the "
                              "first 10 are logged one by one)"});
    std::vector<CapturingLogger::Line> logged;
    // The comparison is exact and ordered, so debug lines are dropped first. An unexpected info or
    // warning line is kept and fails the test.
    for (const CapturingLogger::Line& l : log.lines())
        if (l.severity > esDebug) logged.push_back(l);
    EXPECT_EQ(logged, lines);
}

// With node and sensor as the sole keys nothing is left to hash, so the cluster id stays 0. If
// equal zeros counted as collisions, records 1 to 4 would be raised to 1 to 4 and errors logged.
TEST(GenericRecordsNodeKeysOnly, EveryRecordHasClusterIdZeroWithoutCollisionTest) {
    const std::string meta = R"(sensorID = 71
keyelems = { pos = 0 elem = "node" }, { pos = 1 elem = "sensor" }
proxy = { proxyCmd = "/p" subcmd = "s" }
metrics = { name = "node" id = 100 type = "STRING" len = 64 semantic = "KEYELEM" },
          { name = "sensor" id = 101 type = "STRING" len = 36 semantic = "KEYELEM" },
          { name = "v" id = 2000 type = "UINT32" len = 4 semantic = "QUANTITY" })";
    GenericRecords records(generictest::specOf(meta).metrics);
    std::string reply = "_response_ begin\n";
    // The rows differ in v alone, which lets the loop below match each record to its row and shows
    // that the order is kept.
    for (int i = 0; i < 5; ++i) reply += "_key_ node:n sensor:s\n_val_ v:" + std::to_string(i) + "\n";
    CapturingLogger log;
    const dataSet_t* set = records.fill(GenericParser::parse("s", reply + "_response_ end\n", true).records,
                                        {"own", "Gen", 71}, log);
    ASSERT_EQ(set->numSets, 5u);
    for (size_t i = 0; i < 5; ++i) {
        const uint8_t* rec = static_cast<const uint8_t*>(set->data) + i * set->setLength;
        // The meta text lists no key field, yet a 12-byte one sits at 100, after node (64) and
        // sensor (36), and pushes v to 112.
        EXPECT_EQ(keyAt(rec, 100).metricClusterID, 0u);
        EXPECT_EQ(be32At(rec, 112), i);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(GenericRecordsRepeatedName, RowsOfOneNameShareTheKeyValueAndItsSubstitution) {
    // A second "node" row writes at the first one's offset and hashes the
    // value as the first row left it: the daemon's name for "-".
    // The meta file refuses such a table; the records are made from any.
    const std::vector<MetricsMetadata> table = {
        metricRow("node", 100, DT_STRING, 64, SEMTYPE_IDENTIFIER), metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
        metricRow("node", 100, DT_STRING, 64, SEMTYPE_IDENTIFIER), metricRow("disk", 2000, DT_STRING, 8, SEMTYPE_IDENTIFIER),
        metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
        metricRow("v", 2001, DT_UINT_32, 4, SEMTYPE_QUANTITY)};
    GenericRecords records(table);
    const std::string reply = "_response_ begin\n_key_ node:- sensor:s disk:sda\n_val_ v:7\n_response_ end\n";
    CapturingLogger log;
    const dataSet_t* set = records.fill(GenericParser::parse("s", reply, true).records, {"own", "Gen", 72}, log);
    ASSERT_EQ(set->numSets, 1u);
    // Offsets follow the table's row order: node 0, sensor 64, second node 100, disk 164, key 172.
    const uint8_t* rec = static_cast<const uint8_t*>(set->data);
    EXPECT_EQ(fieldAt(rec, 0, 64), padded("own", 64));
    EXPECT_EQ(fieldAt(rec, 100, 64), padded("", 64));  // the second row's own field stays zero
    EXPECT_EQ(fieldAt(rec, 164, 8), padded("sda", 8));
    EXPECT_EQ(keyAt(rec, 172).nodeID, hashOf("own"));
    // The second "node" row counts as a further key, so its "own" goes into the cluster hash ahead
    // of "sda".
    EXPECT_EQ(keyAt(rec, 172).metricClusterID, hashOf("ownsda"));
    // A count of two would mean the second row had met "-" again and made its own substitution.
    EXPECT_EQ(log.count(esDebug, "Proxy provided no valid node name: -, using quorind internal node name: own"), 1u);
}

// The order of polls matters: a first bad poll logs its first problem and the pause notice, a
// repeat is silent, and a clean poll turns logging back on. The warnings of the last poll appear
// only because the clean one came before it.
TEST_F(GenericRecordsTest, RecordProblemsAreLoggedOnceUntilAPollIsClean) {
    const std::string clean = "_key_ node:a sensor:s disk:d part:1\n_val_ reads:1 queue:1 load:1 busy:1\n";
    // A poll is judged by all its records together: the good first record here neither prevents
    // the pause nor ends it when the same reply is polled again.
    const std::string bad = reply({clean, "_key_ node:a sensor:s disk:e part:1\n_val_ reads:1 queue:x load:1 busy:1\n",
                                   "_key_ node:a sensor:s disk:f part:1\n_val_ queue:1 load:1 busy:1\n",
                                   "_key_ node:a sensor:s disk:g\n_val_ reads:1 queue:1 load:1 busy:1\n"});
    const dataSet_t* set = poll(bad);
    // The record without its "part" key is skipped; bad or missing values stay zero.
    ASSERT_EQ(set->numSets, 3u);
    EXPECT_EQ(be32At(record(set, 1), QUEUE), 0u);
    EXPECT_EQ(be64At(record(set, 2), READS), 0u);
    std::vector<std::string> logged;
    for (const CapturingLogger::Line& l : log.lines()) logged.push_back(l.text);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Failed to convert uint32_t value (x) for metric queue, skipping",
                          "Sensor GenDisk: errors with response data, pausing error logs to avoid repeated entries"}));

    log.clear();
    set = poll(bad);
    EXPECT_EQ(set->numSets, 3u);
    EXPECT_TRUE(log.lines().empty());

    set = poll(reply({clean}));
    EXPECT_EQ(set->numSets, 1u);
    EXPECT_EQ(log.count(esInfo, "Sensor GenDisk: read response data without errors, enabling data read error logging"),
              1u);

    log.clear();
    set = poll(reply({"_key_ node:a sensor:s part:1\n_val_ reads:1\n"}));
    EXPECT_EQ(set->numSets, 0u);
    EXPECT_EQ(log.count(esWarning, "Required key element disk not found in the input set of key elements, skipping"),
              1u);
    // Both warnings stem from the one record without a disk, so a single problem can log more than
    // one line before the pause takes hold.
    EXPECT_EQ(log.count(esWarning, "Input key elements do not match metadata, skipping"), 1u);
}

// Scaled metrics accept a minus sign and store two's complement. The half is added whatever the
// sign, then the fraction is cut toward zero: -1.5 * 100 + 0.5 = -149.5 gives -149, and -2 *
// 1000000 + 0.5 = -1999999.5 gives -1999999.
TEST_F(GenericRecordsTest, NegativeTextFailsForUnsignedMetricsOnly) {
    const dataSet_t* set = poll(reply({"_key_ node:a sensor:s disk:d part:1\n_val_ reads:-1 queue:-5 load:-1.5 busy:-2\n"}));
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(be64At(record(set, 0), READS), 0u);
    EXPECT_EQ(be32At(record(set, 0), QUEUE), 0u);
    EXPECT_EQ(be32At(record(set, 0), LOAD), static_cast<uint32_t>(-149));
    EXPECT_EQ(be64At(record(set, 0), BUSY), static_cast<uint64_t>(-1999999));
    // Only the first problem of a poll is logged.
    std::vector<std::string> logged;
    for (const CapturingLogger::Line& l : log.lines()) logged.push_back(l.text);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "Failed to convert uint64_t value (-1) for metric reads, skipping",
                          "Sensor GenDisk: errors with response data, pausing error logs to avoid repeated entries"}));
}

TEST_F(GenericRecordsTest, RecordCountFollowsEachReplyAndNoneSendsNothing) {
    const std::string one = "_key_ node:a sensor:s disk:d part:1\n_val_ reads:5\n";
    // Rows with equal keys still count as separate records; the collision errors they cause are
    // not looked at here.
    EXPECT_EQ(poll(reply({one, one + "", one}))->numSets, 3u);
    const dataSet_t* set = poll(reply({one}));
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(be64At(record(set, 0), READS), 5u);
    EXPECT_EQ(be32At(record(set, 0), QUEUE), 0u);  // cleared, not left from the poll before
    EXPECT_EQ(records.none()->numSets, 0u);
    records.release();
    // none() may still be called after release(), but its set then has a null data pointer, so
    // numSets must be checked before data is read.
    EXPECT_EQ(records.none()->data, nullptr);
}

// One row of the conversion table. The what text serves to name the test, and gtest needs names
// that are unique within a suite, so keep these texts distinct.
struct ConversionCase {
    const char* what;
    uint32_t type;
    std::string text;
    bool ok;
    uint64_t stored;  // big-endian value of the field when ok
};

class GenericConversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(GenericConversions, StoreTheValueOrFail) {
    const ConversionCase& c = GetParam();
    const uint32_t len = (c.type == DT_UINT_32 || c.type == DT_FPCENTI_32) ? 4 : 8;
    // Starts zeroed so that a failed conversion can be seen to leave the field untouched.
    uint8_t field[8] = {};
    const char* word = "";
    ASSERT_EQ(convertGenericValue(c.type, len, c.text, field, word), c.ok);
    EXPECT_EQ(bigEndianAt(field, 0, len), c.ok ? c.stored : 0u);  // a failure writes nothing
    // The type word is expected on failure too, where it is needed for the "Failed to convert" log
    // line. Both fixed-point types report "double", the type their text is read as.
    EXPECT_STREQ(word, c.type == DT_UINT_32 ? "uint32_t" : c.type == DT_UINT_64 ? "uint64_t" : "double");
}

// The first value past the signed 64-bit range. Micro values from here up to the unsigned limit
// are stored unsigned: 1e13 * 1000000 = 1e19 still fits, while 2e19 does not. Below zero the
// signed limit applies, so -1e19 fails.
constexpr uint64_t TWO_TO_63 = 9223372036854775808ull;

// Unsigned types refuse a leading minus by its text, even in "-0", but stop reading at later
// letters or signs, so "5-1" gives 5. Centi values are scaled within the signed 64-bit range and
// then cut to 32 bits: 42949672.96 becomes 4294967296, whose low 32 bits are 0, while 1e17 becomes
// 1e19 and fails. Rounding shows in 0.005 * 100 + 0.5 = 1 and in 1.234, where 123.9 is cut to 123.
INSTANTIATE_TEST_SUITE_P(
    Table, GenericConversions,
    ::testing::Values(
        ConversionCase{"uint32 digits then letters", DT_UINT_32, "12abc", true, 12},
        ConversionCase{"uint32 leading blanks", DT_UINT_32, "  42", true, 42},
        ConversionCase{"uint32 empty text", DT_UINT_32, "", false, 0},
        ConversionCase{"uint32 letters", DT_UINT_32, "abc", false, 0},
        ConversionCase{"uint32 too large", DT_UINT_32, "4294967296", false, 0},
        ConversionCase{"uint64 maximum", DT_UINT_64, "18446744073709551615", true, UINT64_MAX},
        ConversionCase{"uint64 too large", DT_UINT_64, "18446744073709551616", false, 0},
        ConversionCase{"uint32 negative", DT_UINT_32, "-5", false, 0},
        ConversionCase{"uint32 blanks then negative", DT_UINT_32, " \t-5", false, 0},
        ConversionCase{"uint32 negative zero", DT_UINT_32, "-0", false, 0},
        ConversionCase{"uint32 plus sign", DT_UINT_32, "+5", true, 5},
        ConversionCase{"uint64 minus one", DT_UINT_64, "-1", false, 0},
        ConversionCase{"uint64 minus inside", DT_UINT_64, "5-1", true, 5},
        ConversionCase{"centi rounds half up", DT_FPCENTI_32, "0.005", true, 1},
        ConversionCase{"centi truncates", DT_FPCENTI_32, "1.234", true, 123},
        ConversionCase{"centi negative keeps the low bits", DT_FPCENTI_32, "-1.234", true, 0xffffff86u},
        ConversionCase{"centi beyond 32 bits keeps the low bits", DT_FPCENTI_32, "42949672.96", true, 0},
        ConversionCase{"centi scaled above the integer range", DT_FPCENTI_32, "1e17", false, 0},
        ConversionCase{"centi scaled below the integer range", DT_FPCENTI_32, "-1e17", false, 0},
        ConversionCase{"micro", DT_FPMICRO_64, "1.5", true, 1500000},
        ConversionCase{"micro negative is two's complement", DT_FPMICRO_64, "-1", true,
                       static_cast<uint64_t>(-999999)},
        ConversionCase{"micro from 2 to the 63 unsigned", DT_FPMICRO_64, "9223372036854.775808", true, TWO_TO_63},
        ConversionCase{"micro 1e13 unsigned", DT_FPMICRO_64, "1e13", true, 10000000000000000000ull},
        ConversionCase{"micro scaled above 64 bits", DT_FPMICRO_64, "2e13", false, 0},
        ConversionCase{"micro scaled below the integer range", DT_FPMICRO_64, "-1e13", false, 0},
        ConversionCase{"double out of range", DT_FPMICRO_64, "1e400", false, 0},
        ConversionCase{"double not a number", DT_FPCENTI_32, "nan", false, 0}),
    testsupport::NameFromWhat());

}  // namespace
