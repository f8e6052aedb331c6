// The keyed counter sensors (pool I/O, file system, file-system API, disk,
// physical disk): identity and tables, records at the offsets of their
// layouts, key chains with absent and empty strings, and collisions.
#include <set>

#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/ClusterKeySet.h"
#include "support/CaseName.h"

namespace {

// What one keyed sensor must report about itself: rows is the number of fields in its metric
// table, and length is the sum of those fields' byte lengths, which is also the size of one
// record.
struct Identity {
    const char* name;
    uint16_t sensorID;
    const char* request;
    uint32_t rows;
    uint32_t length;
};
// The lengths agree with the offsets used in the record tests below: the last field of VeskPoolIO
// starts at 312 and takes 8 bytes, which gives 320, and that of VeskFilesystem starts at 368,
// which gives 376.
const Identity kIdentities[] = {
    {"VeskPoolIO", 8, "kavstat plios", 8, 320},
    {"VeskFilesystem", 6, "kavstat fs", 22, 376},
    {"VeskFilesystemAPI", 20, "kavstat fis", 14, 288},
    {"VeskDisk", 5, "kavstat ds", 22, 432},
    {"VeskPDDisk", 16, "kavstat pd_ds", 21, 312},
    {"VeskMutex", 79, "kavstat mutex", 6, 160},
    {"VeskCondvar", 80, "kavstat condvar", 6, 160},
};

class EveryKeyedSensor : public CounterSensorTest, public ::testing::WithParamInterface<Identity> {};

// Makes the sensor without initialising it, so identity, request and table must all be there
// before any client is. A new field changes both rows and length in the table above.
TEST_P(EveryKeyedSensor, IdentityAndMetricTable) {
    const Identity& c = GetParam();
    make(c.name);
    EXPECT_EQ(sensor->getSensorID(), c.sensorID);
    EXPECT_EQ(sensor->getName(), c.name);
    ASSERT_NE(counterSensor(), nullptr);
    EXPECT_EQ(counterSensor()->getRequest(), c.request);
    ASSERT_EQ(sensor->getNumVirtualSensors(), 1u);
    // Must hold before the loop below, which reads c.rows entries straight from the raw metadata
    // pointer.
    ASSERT_EQ(sensor->getNumFields(0), c.rows);
    const MetricsMetadata* rows = static_cast<const MetricsMetadata*>(sensor->getMetaData()->data);
    std::set<uint16_t> elements;
    uint32_t length = 0;
    for (uint32_t i = 0; i < c.rows; ++i) {
        // The insert fails on a repeated id, so each metric id can occur only once in the table.
        // The table is kept in network byte order, hence ntohs on whatever is read from it.
        EXPECT_TRUE(elements.insert(ntohs(rows[i].metricID)).second) << ntohs(rows[i].metricID);
        length += ntohs(rows[i].metricLen);
    }
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(ntohs(rows[0].metricID), 100);
    EXPECT_EQ(ntohs(rows[1].metricID), 101);
    EXPECT_EQ(sensor->getStatus(), -1);  // no client before init
}
INSTANTIATE_TEST_SUITE_P(Sensors, EveryKeyedSensor, ::testing::ValuesIn(kIdentities),
                         [](const auto& p) { return std::string(p.param.name); });

// Each counter value is the record's place, counted from 1, times 1000 plus the field's offset:
// 2304 belongs to the second record at offset 304. A value stored in the wrong field or record
// therefore shows where it came from.
TEST_F(CounterSensorTest, PoolRecordsKeysAndCollisions) {
    makeAndInit("VeskPoolIO");
    const dataSet_t* set = poll(replyOf({
        "_rc_ 0 _cl_ c1 _fs_ fs1 _pl_ system _br_ 1304 _bw_ 1312",
        "_cl_ c1 _fs_ fs1 _pl_ data _br_ 2304",
        "_fs_ fs2 _pl_ data _bw_ 3312",
        "_cl_ c1 _fs_ fs1 _pl_ system _br_ 4304",
    }));
    ASSERT_EQ(set->numSets, 4u);
    EXPECT_EQ(set->setLength, 320u);
    const unsigned char* r0 = recordOf(set, 0);
    // The chain runs over the full 64-byte zero-padded fields, in the order cluster, file system,
    // pool. It is kept because the fourth record, with the same three names, must get this id plus
    // one.
    const uint32_t first = testsupport::keyChain({f64("c1"), f64("fs1"), f64("system")});
    expectRecordHeader(r0, "VeskPoolIO", 292, first, 8);
    EXPECT_EQ(fieldAt(r0, 100, 64), padded("c1", 64));
    EXPECT_EQ(fieldAt(r0, 164, 64), padded("fs1", 64));
    EXPECT_EQ(fieldAt(r0, 228, 64), padded("system", 64));
    EXPECT_EQ(be64At(r0, 304), 1304u);
    EXPECT_EQ(be64At(r0, 312), 1312u);
    expectRecordHeader(recordOf(set, 1), "VeskPoolIO", 292, testsupport::keyChain({f64("c1"), f64("fs1"), f64("data")}), 8);
    EXPECT_EQ(be64At(recordOf(set, 1), 312), 0u);  // "_bw_" absent
    // No cluster: the field stays empty and the chain starts from 0.
    expectRecordHeader(recordOf(set, 2), "VeskPoolIO", 292, testsupport::keyChain({kAbsent, f64("fs2"), f64("data")}), 8);
    EXPECT_EQ(fieldAt(recordOf(set, 2), 100, 64), std::string(64, '\0'));
    // The same three names again: the next free id, one error line.
    expectRecordHeader(recordOf(set, 3), "VeskPoolIO", 292, first + 1, 8);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "Hash collision in sensor VeskPoolIO while computing metric key for: c1 fs1 system"),
              1u);
}

// The first poll fills every field that the second leaves out. Both polls give two records, so a
// field not cleared would show the old 7, 8, 9 or the old names.
TEST_F(CounterSensorTest, ReusedRecordsCarryNothingOfTheLastPoll) {
    makeAndInit("VeskPoolIO");
    poll(replyOf({"_rc_ 0 _cl_ c1 _fs_ fs1 _pl_ p1 _br_ 7 _bw_ 8", "_cl_ c1 _fs_ fs1 _pl_ p2 _br_ 9"}));
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _fs_ fs1 _pl_ p1", "_pl_ p2"}));
    ASSERT_EQ(set->numSets, 2u);
    EXPECT_EQ(fieldAt(recordOf(set, 0), 100, 64), std::string(64, '\0'));
    EXPECT_EQ(be64At(recordOf(set, 0), 304), 0u);
    EXPECT_EQ(be64At(recordOf(set, 0), 312), 0u);
    EXPECT_EQ(fieldAt(recordOf(set, 1), 164, 64), std::string(64, '\0'));
    EXPECT_EQ(be64At(recordOf(set, 1), 304), 0u);
}

// Times come in seconds and are stored as whole microseconds, rounded to nearest: 0.001264 becomes
// 1264, 0.0000004 becomes 0 and 0.0000005 becomes 1. Where a per-bucket key and its plain form are
// both present, the per-bucket one wins: _stwpb_ gives 1280 and the 9.5 of _stw_ is ignored. The
// write line has plain keys only, so those are used, and its missing keys leave 0.
TEST_F(CounterSensorTest, FilesystemRecordWithPerBucketAndPlainTimes) {
    makeAndInit("VeskFilesystem");
    const dataSet_t* set = poll(replyOf({
        "_rc_ 0 _cl_ c1 _fs_ fs1 _d_ 1240\n"
        "_r_ _ops_ 1248 _b_ 1256 _tw_ 0.001264 _qt_ 0.0000004 _stwpb_ 0.001280 _stw_ 9.5 _sqt_ 0.001288 "
        "_ltwpb_ 0.001296 _lqtpb_ 0.001304\n"
        "_w_ _ops_ 1312 _b_ 1320 _tw_ 0.0000005 _stw_ 0.001344 _lqt_ 0.001368",
    }));
    ASSERT_EQ(set->numSets, 1u);
    const unsigned char* r = recordOf(set, 0);
    expectRecordHeader(r, "VeskFilesystem", 228, testsupport::keyChain({f64("c1"), f64("fs1")}), 6);
    EXPECT_EQ(be64At(r, 240), 1240u);
    // Eight read fields of 8 bytes from offset 248, then eight write fields from 312, in the same
    // order. Apart from the rounding cases and absent keys, each value is 1000 plus its offset, so
    // 1280 sits at 280.
    EXPECT_EQ(bigEndianRun(r, 248, 8, 8), (std::vector<uint64_t>{1248, 1256, 1264, 0, 1280, 1288, 1296, 1304}));
    EXPECT_EQ(bigEndianRun(r, 312, 8, 8), (std::vector<uint64_t>{1312, 1320, 1, 0, 1344, 0, 0, 1368}));
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "kavstat fs provides auto-reset/per-bucket fields (_*pb_) for "
                                               "min./max. queue time and wait time."),
              1u);
    // Never again, also after an outage and with a tool that lacks the keys.
    poll(std::nullopt);
    poll(replyOf({"_rc_ 0 _fs_ fs1\n_r_ _stw_ 1"}));
    EXPECT_FALSE(log->contains(LogNameSpace::esWarning, "per-bucket"));
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
}

// Three records over two polls lack the per-bucket keys, yet the warning is given once, not per
// record or per poll.
TEST_F(CounterSensorTest, FilesystemWithoutPerBucketKeysWarnsOnce) {
    makeAndInit("VeskFilesystem");
    poll(replyOf({"_rc_ 0 _fs_ fs1\n_r_ _stw_ 1", "_fs_ fs2\n_r_ _stw_ 1"}));
    poll(replyOf({"_rc_ 0 _fs_ fs1\n_r_ _stw_ 1"}));
    EXPECT_EQ(log->count(LogNameSpace::esWarning, "kavstat fs does not provide auto-reset/per-bucket fields (_*pb_) "
                                                  "for min./max. queue time and wait time."),
              1u);
}

// The key chain is the same as in the file system sensor's test, cluster then file system, so both
// sensors give one file system the same cluster id.
TEST_F(CounterSensorTest, FilesystemApiFieldsAndTheSameClusterIdAsTheFilesystemSensor) {
    makeAndInit("VeskFilesystemAPI");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _cl_ c1 _fs_ fs1 _d_ 1240 _br_ 1248 _bw_ 1256 _oc_ 1264 _cc_ 1268 "
                                         "_rdc_ 1272 _wc_ 1276 _dir_ 1280 _iu_ 4294967295"}));
    ASSERT_EQ(set->numSets, 1u);
    const unsigned char* r = recordOf(set, 0);
    expectRecordHeader(r, "VeskFilesystemAPI", 228, testsupport::keyChain({f64("c1"), f64("fs1")}), 20);
    EXPECT_EQ(bigEndianRun(r, 240, 8, 3), (std::vector<uint64_t>{1240, 1248, 1256}));
    // These six fields are 4 bytes wide, from 264 to the record's end at 288. The last holds
    // 4294967295, the largest unsigned 32-bit value, which must come through uncut.
    EXPECT_EQ(bigEndianRun(r, 264, 4, 6), (std::vector<uint64_t>{1264, 1268, 1272, 1276, 1280, 4294967295u}));
}

// A record with no key string at all is still reported, with id 0. With one of the two present,
// the missing one is skipped in the chain, not hashed as an empty field.
TEST_F(CounterSensorTest, NeitherKeyGivesClusterIdZero) {
    makeAndInit("VeskFilesystemAPI");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _d_ 1", "_cl_ c1", "_fs_ fs1"}));
    ASSERT_EQ(set->numSets, 3u);
    EXPECT_EQ(keyAt(recordOf(set, 0), 228).metricClusterID, 0u);
    EXPECT_EQ(keyAt(recordOf(set, 1), 228).metricClusterID, testsupport::keyChain({f64("c1"), kAbsent}));
    EXPECT_EQ(keyAt(recordOf(set, 2), 228).metricClusterID, testsupport::keyChain({kAbsent, f64("fs1")}));
}

// A key string that is present but empty is hashed as its zero field; an
// absent one is left out, and a chain without its first string starts from 0.
TEST(KeyChain, EmptyAndAbsentStringsChainDifferently) {
    const char empty[64] = {};
    const std::string fs = padded("fs1", 64);
    KeyChain withEmpty;
    withEmpty.add(empty, 64);
    withEmpty.add(fs.data(), 64);
    KeyChain withAbsent;
    withAbsent.skip();
    withAbsent.add(fs.data(), 64);
    EXPECT_EQ(withEmpty.value(), FNV1AHashAppend32(FNV1AHash32(empty, 64), fs.data(), 64));
    // After skip(), the next string is appended to 0 and does not start a new hash, so the
    // position of the missing string still counts.
    EXPECT_EQ(withAbsent.value(), FNV1AHashAppend32(0, fs.data(), 64));
    EXPECT_NE(withEmpty.value(), withAbsent.value());
    EXPECT_EQ(KeyChain().value(), 0u);
}

// A cluster name at or beyond what its 64-byte key field can hold.
struct LongName {
    const char* name;
    std::string cluster;
};
class KeyFieldCut : public CounterSensorTest, public ::testing::WithParamInterface<LongName> {};

// The last byte of the field stays zero, which leaves 63 for the name. The hash is taken over the
// cut field, so cluster names that differ only after their 63rd character give the same hash.
TEST_P(KeyFieldCut, NamesAreCutTo63CharactersAndHashedCut) {
    makeAndInit("VeskFilesystem");
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _cl_ " + GetParam().cluster + " _fs_ f"}));
    ASSERT_EQ(set->numSets, 1u);
    const std::string cut = GetParam().cluster.substr(0, 63);
    EXPECT_EQ(fieldAt(recordOf(set, 0), 100, 64), padded(cut, 64));
    EXPECT_EQ(keyAt(recordOf(set, 0), 228).metricClusterID, testsupport::keyChain({f64(cut.c_str()), f64("f")}));
}
// Exactly at the limit, where nothing is cut, one character over it, and far over it.
const LongName kLongNames[] = {{"63 characters", std::string(63, 'a')},
                               {"64 characters", std::string(64, 'b')},
                               {"100 characters", std::string(100, 'c')}};
// These names contain spaces, which GoogleTest does not accept in a test name, so they go through
// caseName; the sensor names above can be used as they are.
INSTANTIATE_TEST_SUITE_P(Names, KeyFieldCut, ::testing::ValuesIn(kLongNames),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

}  // namespace
