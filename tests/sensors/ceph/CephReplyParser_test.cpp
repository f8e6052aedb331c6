// The readers of the Ceph proxy's replies and the records made from them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sensors/ceph/CephRecords.h"
#include "sensors/ceph/CephSensor.h"
#include "support/Fixtures.h"
#include "support/SensorRecordCheck.h"
#include "support/TempDir.h"
#include "util/FNV1AHash.h"

namespace {

std::string fixture(const std::string& name) { return testsupport::fixtureText("ceph/" + name); }

// Hashes the name as a record stores it, padded to 64 bytes. The padding is part of the hash, so
// hashing the bare text would not give the key found in the records.
uint32_t hashOfField(const std::string& text) {
    const std::string field = padded(text, 64);
    return FNV1AHash32(field.data(), 64);
}

struct TerminatorCase {
    const char* name;
    const char* line;
    bool ends;
};

class CephTerminator : public ::testing::TestWithParam<TerminatorCase> {};

// The comparison is exact: blanks and a carriage return are not trimmed, and a full stop at the
// end of a longer line does not count.
TEST_P(CephTerminator, OnlyAFullStopAloneEndsTheReply) { EXPECT_EQ(isCephTerminator(GetParam().line), GetParam().ends); }

INSTANTIATE_TEST_SUITE_P(Lines, CephTerminator,
                         ::testing::Values(TerminatorCase{"full_stop", ".", true},
                                           TerminatorCase{"carriage_return", ".\r", false},
                                           TerminatorCase{"leading_blank", " .", false},
                                           TerminatorCase{"trailing_blank", ". ", false},
                                           TerminatorCase{"two_stops", "..", false},
                                           TerminatorCase{"stop_at_line_end", "kb:1.", false},
                                           TerminatorCase{"empty", "", false}),
                         [](const ::testing::TestParamInfo<TerminatorCase>& p) { return std::string(p.param.name); });

using FieldMap = std::map<std::string, std::string>;

// Makes fields comparable whatever their order. emplace keeps the value already stored for a name,
// so with a repeated key the first value is the one compared.
FieldMap mapOf(const CephFields& fields) {
    FieldMap map;
    for (const PairGroups::Pair field : fields) map.emplace(field.name, field.value);
    return map;
}

TEST(CephReplyParser, FieldsKeysAndOddLines) {
    const std::string reply = fixture("CephCluster_odd_fields.reply");
    const CephLines lines = parseCephReply(reply);
    ASSERT_EQ(lines.size(), 4u);
    // Doubled, leading and trailing commas and blank lines change nothing; the first value of a key counts.
    EXPECT_EQ(mapOf(lines[0]), (FieldMap{{"cluster_name", "ceph-odd"},
                                    {"kb", "007"},
                                    {"kb_used", " 12"},
                                    {"kb_avail", "12abc"},
                                    {"num_objects", "-1"}}));
    // A line with fields but none of the form key:value still makes an (empty) record.
    EXPECT_TRUE(lines[1].empty());
    EXPECT_TRUE(lines[2].empty());
    // The text between the first two colons is the value; one-sided fields are ignored.
    EXPECT_EQ(mapOf(lines[3]), (FieldMap{{"cluster_name", "a"}, {"kb", "xyz"}, {"num_objects", "99999999999999999999999"}}));
    EXPECT_TRUE(parseCephReply("").empty());
    // Lines of nothing but separators make no entry, unlike a line with a malformed field, which
    // makes an empty one.
    EXPECT_TRUE(parseCephReply("\n,,,\n\n").empty());
}

struct NumberCase {
    const char* name;
    const char* text;
    uint64_t value;
};

class CephNumber : public ::testing::TestWithParam<NumberCase> {};

// Reading stops at the first character that is not a digit, so "12abc" gives 12 and "xyz" gives 0.
// A minus sign wraps around, so "-1" becomes the largest value, and a number that is too large is
// held at that same value; the two cannot be told apart afterwards.
TEST_P(CephNumber, ReadAsAStreamReadsIt) { EXPECT_EQ(parseCephNumber(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Texts, CephNumber,
    ::testing::Values(NumberCase{"plain", "4242", 4242}, NumberCase{"leading_zeros_are_decimal", "007", 7},
                      NumberCase{"leading_blank", " 12", 12}, NumberCase{"digits_then_letters", "12abc", 12},
                      NumberCase{"letters", "xyz", 0}, NumberCase{"empty", "", 0},
                      NumberCase{"minus_one", "-1", UINT64_MAX}, NumberCase{"largest", "18446744073709551615", UINT64_MAX},
                      NumberCase{"too_large", "99999999999999999999999", UINT64_MAX},
                      NumberCase{"plus", "+5", 5}),
    [](const ::testing::TestParamInfo<NumberCase>& p) { return std::string(p.param.name); });

TEST(CephRecords, ClusterRecordFromTheFixtureReply) {
    RecordArray<uint8_t> out;
    fillCephRecords(cephClusterDef(), "CephCluster", parseCephReply(fixture("CephCluster.reply")), out);
    // 64 bytes of cluster name, 36 of sensor name, a 12-byte key and four 8-byte numbers: 64 + 36
    // + 12 + 32 = 144. The offsets used below follow from these sizes.
    ASSERT_EQ(out.size(), 144u);
    const void* rec = out.data();
    EXPECT_EQ(fieldAt(rec, 0, 64), padded("ceph-prod", 64));
    EXPECT_EQ(fieldAt(rec, 64, 36), padded("CephCluster", 36));
    const MetricKey key = keyAt(rec, 100);
    EXPECT_EQ(key.nodeID, hashOfField("ceph-prod"));
    // A cluster record has no second name to hash, so this part of the key is 0. Pool records put
    // the hash of the pool name here.
    EXPECT_EQ(key.metricClusterID, 0u);
    EXPECT_EQ(key.sensorID, SensorID::CephCluster);
    EXPECT_EQ(key.metricID, 0);
    EXPECT_EQ(bigEndianRun(rec, 112, 8, 4), (std::vector<uint64_t>{104857600, 26214400, 78643200, 4242}));
}

TEST(CephRecords, PoolRecordsInReplyOrderKeyedByClusterAndPool) {
    RecordArray<uint8_t> out;
    fillCephRecords(cephPoolDef(), "CephPool", parseCephReply(fixture("CephPool.reply")), out);
    // A pool record has a 64-byte pool name before the key and twelve numbers after it: 64 + 36 +
    // 64 + 12 + 96 = 272. The records lie one behind the other without a gap.
    ASSERT_EQ(out.size(), 2 * 272u);
    const void* rbd = out.data();
    const void* fs = out.data() + 272;
    EXPECT_EQ(fieldAt(rbd, 100, 64), padded("rbd", 64));
    EXPECT_EQ(fieldAt(fs, 100, 64), padded("cephfs_data", 64));
    EXPECT_EQ(keyAt(rbd, 164).nodeID, keyAt(fs, 164).nodeID);
    EXPECT_EQ(keyAt(rbd, 164).metricClusterID, hashOfField("rbd"));
    EXPECT_EQ(keyAt(fs, 164).metricClusterID, hashOfField("cephfs_data"));
    EXPECT_EQ(keyAt(fs, 164).sensorID, SensorID::CephPool);
    EXPECT_EQ(bigEndianRun(rbd, 176, 8, 12), (std::vector<uint64_t>{1073741824, 1048576, 256, 3, 768, 1, 0, 5, 90000,
                                                                     360000, 40000, 160000}));
    // The eleventh number of the second pool, at 176 + 80 = 256 within its record. All bits set is
    // what parseCephNumber gives for "-1" or for a number that is too large.
    EXPECT_EQ(be64At(fs, 176 + 10 * 8), UINT64_MAX);

    // The same pool name in another cluster: same pool key, that cluster's node key.
    RecordArray<uint8_t> other;
    fillCephRecords(cephPoolDef(), "CephPool", parseCephReply("cluster_name:ceph-test,pool_name:rbd\n"), other);
    // The pool hash does not include the cluster, so pools of the same name differ only in nodeID.
    // Both parts of the key are needed to tell them apart.
    EXPECT_EQ(keyAt(other.data(), 164).metricClusterID, keyAt(rbd, 164).metricClusterID);
    EXPECT_EQ(keyAt(other.data(), 164).nodeID, hashOfField("ceph-test"));
}

TEST(CephRecords, LongNamesAreCutAndMissingKeysGiveZero) {
    const std::string longName(70, 'c');
    RecordArray<uint8_t> out;
    // Filled with 0xff so that a byte the record writer leaves out shows up in the checks below.
    // The array also has to shrink from 720 bytes to 144.
    std::memset(out.prepare(5 * 144), 0xff, 5 * 144);  // a larger array of an earlier poll
    fillCephRecords(cephClusterDef(), "CephCluster", parseCephReply("cluster_name:" + longName + "\n"), out);
    ASSERT_EQ(out.size(), 144u);
    // Of the 70 characters 63 are kept, and the last byte of the field stays zero.
    EXPECT_EQ(fieldAt(out.data(), 0, 64), longName.substr(0, 63) + std::string(1, '\0'));
    // The hash is taken over the stored field, after the cut, so names that agree in their first
    // 63 characters get the same key.
    EXPECT_EQ(keyAt(out.data(), 100).nodeID, FNV1AHash32(out.data(), 64));
    EXPECT_EQ(bigEndianRun(out.data(), 112, 8, 4), std::vector<uint64_t>(4, 0));
}

// A record names its cluster (and a pool record its pool): a line without the
// names is a status line or junk, and a nameless record with no capacity would
// tell a collector of a cluster that is not there.
TEST(CephRecords, OnlyLinesNamingTheirClusterAndPoolMakeRecords) {
    std::string junk;
    // These lines do contain a well-formed kb field, so they are dropped for lack of a cluster
    // name and not because they are empty. In the literal the \xff escape ends at the colon; a hex
    // digit in that place would become part of the escape.
    for (int i = 0; junk.size() < 64 * 1024; ++i) junk += "kb:" + std::to_string(i) + ",x\xff:y,:,\n";
    struct Case {
        const char* what;
        std::string reply;
        std::size_t clusters;
        std::size_t pools;
    };
    // The expected counts are for one reply read both ways, as clusters and as pools. In
    // "cluster_name::" the text between the first two colons is empty, so it counts as no name,
    // just like "cluster_name:".
    const Case cases[] = {
        {"status line before a cluster", "health:HEALTH_WARN,detail:1 osds down\n" + fixture("CephCluster.reply"), 1, 0},
        {"values without a cluster name", "kb:1,kb_used:1,pool_name:p\n", 0, 0},
        {"cluster name without a value", "cluster_name:,kb:1,pool_name:p\n", 0, 0},
        {"cluster name of a colon", "cluster_name::,kb:1\n", 0, 0},
        {"pool line lacks only the pool name", "cluster_name:c,num_kb:1\n", 1, 0},
        {"both names", "cluster_name:c,pool_name:p\n", 1, 1},
        {"64 KiB of junk", junk, 0, 0},
    };
    // Shared by all cases and by both kinds of record, so a count that included leftovers of an
    // earlier fill would fail here.
    RecordArray<uint8_t> out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CephLines lines = parseCephReply(c.reply);
        EXPECT_EQ(fillCephRecords(cephClusterDef(), "CephCluster", lines, out), c.clusters);
        EXPECT_EQ(fillCephRecords(cephPoolDef(), "CephPool", lines, out), c.pools);
    }
}

// The record array holds the records of the last reply only: lines that
// make no record take no room, and a large reply's array is not kept after it.
TEST(CephRecords, ArrayHoldsTheLastRepliesRecordsOnly) {
    const uint32_t size = recordSize(cephPoolDef().layout);
    std::string manyLines;
    // Together with the second copy behind the pool line this makes 40000 lines without a record.
    // Room reserved by line count would break the capacity check below.
    for (int i = 0; i < 20000; ++i) manyLines += "x\n";
    std::string manyPools;
    for (int i = 0; i < 20000; ++i) manyPools += "cluster_name:c,pool_name:p" + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::string reply;
        std::size_t records;
    };
    // The order matters: the single pool has to follow the many, and the empty result has to
    // follow the single pool, to show that the array gives its memory back.
    const Case cases[] = {
        {"lines without a pool name around one pool", manyLines + "cluster_name:c,pool_name:p\n" + manyLines, 1},
        {"many pools", manyPools, 20000},
        {"one pool after many", "cluster_name:c,pool_name:p\n", 1},
        {"nothing after one", "x\n", 0},
    };
    RecordArray<uint8_t> out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fillCephRecords(cephPoolDef(), "CephPool", parseCephReply(c.reply), out), c.records);
        EXPECT_EQ(out.size(), c.records * size);
        // 20000 pools take 20000 * 272 = 5440000 bytes. After the next reply at most 272 may
        // remain reserved, and after the last one none, so clearing the array without releasing
        // its memory is not enough.
        EXPECT_LE(out.capacity(), c.records * size);
    }
}

}  // namespace
