// The mutex and condition-variable sensors (operation filters, skipped
// items, keys without collision check) and the buffer-manager sensor.
#include "sensors/vesk/CounterSensorTest.h"
#include "support/CaseName.h"

namespace {

// The width 32 is that of the name field in the record, so a name must be passed as the record
// carries it, already cut to 31 characters, for the keys to match.
uint32_t nameKey(const std::string& name) { return testsupport::keyChain({{name.c_str(), 32}}); }

struct FilterCase {
    const char* name;
    const char* sensor;
    const char* operation;
    bool accepted;
};
class LockFilter : public CounterSensorTest, public ::testing::WithParamInterface<FilterCase> {};

// A refused operation gives a good but empty set: no records, the record length still 160, and
// nothing reported. That silence sets it apart from an item that lacks a key, which is reported.
// The first string holds only the return code; the second is the item under test.
TEST_P(LockFilter, TakesOnlyItsOperation) {
    makeAndInit(GetParam().sensor);
    const dataSet_t* set =
        poll(replyOf({"_rc_ 0", std::string("_op_ ") + GetParam().operation + " _nm_ lk _cnt_ 1 _sec_ 1"}));
    EXPECT_EQ(set->numSets, GetParam().accepted ? 1u : 0u);
    EXPECT_EQ(set->setLength, 160u);
    EXPECT_TRUE(reported().empty());
}
// The near misses matter most here. "acquir" is one letter short and "waitall" has "wait" as its
// beginning, so a prefix comparison in either direction would let one of them through.
// "acquire_shared" is accepted as an operation of its own.
const FilterCase kFilters[] = {
    {"mutex acquire", "VeskMutex", "acquire", true},
    {"mutex acquire shared", "VeskMutex", "acquire_shared", true},
    {"mutex release", "VeskMutex", "release", false},
    {"mutex acquir", "VeskMutex", "acquir", false},
    {"condvar wait", "VeskCondvar", "wait", true},
    {"condvar wait longer", "VeskCondvar", "waitall", false},
    {"condvar signal", "VeskCondvar", "signal", false},
};
// gtest allows only letters, digits and underscores in the name of a case, and these names contain
// spaces, so they go through caseName first.
INSTANTIATE_TEST_SUITE_P(Operations, LockFilter, ::testing::ValuesIn(kFilters),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

TEST_F(CounterSensorTest, MutexRecordsAndSkippedItems) {
    makeAndInit("VeskMutex");
    // Forty characters do not fit the 32-byte name field, which keeps 31 of them and a terminating
    // zero.
    const std::string longName(40, 'm');
    // Of the eight strings only three become records. The first carries the return code and is not
    // taken as an item, although it has every item key. Then come a good lockA, one item each
    // without operation, name, seconds and count, a second lockA, and the name that is too long.
    const dataSet_t* set = poll(replyOf({
        "_rc_ 0 _op_ acquire _nm_ notAnItem _cnt_ 9 _sec_ 9",
        "_op_ acquire _nm_ lockA _cnt_ 1144 _sec_ 0.001152",
        "_nm_ noOp _cnt_ 1 _sec_ 1",
        "_op_ acquire _cnt_ 1 _sec_ 1",
        "_op_ acquire _nm_ noSec _cnt_ 1",
        "_op_ acquire _nm_ noCnt _sec_ 1",
        "_op_ acquire _nm_ lockA _cnt_ 2144 _sec_ 2",
        "_op_ acquire _nm_ " + longName + " _cnt_ 3 _sec_ 0",
    }));
    ASSERT_EQ(set->numSets, 3u);
    const unsigned char* r0 = recordOf(set, 0);
    // The name field lies at 100 and is 32 bytes wide, which puts the key at 132, the count at 144
    // and the time at 152. The record ends at 160.
    expectRecordHeader(r0, "VeskMutex", 132, nameKey("lockA"), 79);
    EXPECT_EQ(fieldAt(r0, 100, 32), padded("lockA", 32));
    EXPECT_EQ(be64At(r0, 144), 1144u);
    // Seconds become whole microseconds: 0.001152 is sent as 1152, and the 2 of the second lockA
    // as 2000000.
    EXPECT_EQ(be64At(r0, 152), 1152u);
    // The same name again: the same key, no collision message.
    expectRecordHeader(recordOf(set, 1), "VeskMutex", 132, nameKey("lockA"), 79);
    EXPECT_EQ(be64At(recordOf(set, 1), 152), 2000000u);
    EXPECT_EQ(fieldAt(recordOf(set, 2), 100, 32), padded(longName.substr(0, 31), 32));
    // The key is made from the cut name, not from the full one, so two names that agree in their
    // first 31 characters share a key.
    EXPECT_EQ(keyAt(recordOf(set, 2), 132).metricClusterID, nameKey(longName.substr(0, 31)));
    // The whole list is compared in order. A missing operation or name is a warning that names the
    // key, while a missing count or time is an error with the general text. An extra line, such as
    // one about the repeated lockA, would fail the test.
    const std::vector<CapturingLogger::Line> want = {
        {LogNameSpace::esWarning, "Could not read mutex \"_op_\" from kavstat response"},
        {LogNameSpace::esWarning, "Could not read mutex \"_nm_\" from kavstat response"},
        {LogNameSpace::esError, "Bad response received for VeskMutex sensor, skipping."},
        {LogNameSpace::esError, "Bad response received for VeskMutex sensor, skipping."},
    };
    EXPECT_EQ(reported(), want);
}

// Tells a failed poll from a good one without items. Both send no records, but the failure also
// has length 0 and a null data pointer, while the bare "_rc_ 0" reply keeps the length of 160.
// That reply is enough to end the outage and log the resumption.
TEST_F(CounterSensorTest, CondvarFailedPollsSendNothingAndLogOnce) {
    makeAndInit("VeskCondvar");
    EXPECT_EQ(poll(replyOf({"_rc_ 0", "_op_ wait _nm_ cv _cnt_ 5 _sec_ 1"}))->numSets, 1u);
    for (int i = 0; i < 2; ++i) {
        const dataSet_t* set = poll(replyOf({"_rc_ 3"}));
        EXPECT_EQ(set->numSets, 0u);
        EXPECT_EQ(set->setLength, 0u);
        EXPECT_EQ(set->data, nullptr);
    }
    // Two polls failed with code 3, yet the error is expected once, because it is logged when the
    // outage begins and not on each poll.
    EXPECT_EQ(log->count(LogNameSpace::esError, "Error from kavstat: 3, no metrics to report "), 1u);
    const dataSet_t* set = poll(replyOf({"_rc_ 0"}));
    EXPECT_EQ(set->numSets, 0u);
    EXPECT_EQ(set->setLength, 160u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
}

// The order is that of the fields in the record. bufReply derives each offset from it, so moving a
// key changes the values the tests expect.
const char* const kBufKeys[] = {
    "_poolSizeK_", "_primaryDescSizeK_", "_maxPrefetchSizeK_", "_maxHotListSizeK_", "_nPGAllocator_",
    "_mountCountTotal_", "_nonStealableSizeK_", "_curPrefetchSizeK_", "_curHotListSizeK_", "_nDataBufs_",
    "_nBufAllocs_", "_nBufSteals_", "_nPreStealAttempts_", "_nPreStealSuccess_", "_nWaits_",
    "_nConsecutiveShortages_", "_nBufStealLooks_", "_nBufStealRefRequeue_", "_nBufStealRefIgnore_"};

// All nineteen keys but `without`, each value 1000 + its record offset; one counter is 2^40.
std::string bufReply(const std::string& without = "") {
    std::string keys = "_rc_ 0";
    // Values start at 112. Four 8-byte fields lead to the two 4-byte ones at 144 and 148, and the
    // remaining thirteen run from 152 to the end at 256.
    size_t offset = 112;
    for (const char* key : kBufKeys) {
        const bool narrow = std::string(key) == "_nPGAllocator_" || std::string(key) == "_mountCountTotal_";
        // 1099511627776 is 2^40 and does not fit in 32 bits, so this counter shows that the field
        // at 192 is carried in full width.
        std::string value = std::string(key) == "_nBufSteals_" ? "1099511627776" : std::to_string(1000 + offset);
        if (key != without) keys += " " + std::string(key) + " " + value;
        // The offset also advances past the key that is left out, so the other keys keep the
        // values they have in a complete reply.
        offset += narrow ? 4 : 8;
    }
    // The second record repeats a key with the value 1. The tests still expect one record with
    // 1112 in its first field, so a sensor that read past the first record would be noticed.
    return replyOf({keys, "_poolSizeK_ 1"});
}

// One poll returns two adjacent sets, one for each virtual sensor. The second has a table of 7
// fields and a record length of 152, but no records even after a complete reply.
TEST_F(CounterSensorTest, BufferManagerRecordAndAlwaysEmptyReaccessSet) {
    makeAndInit("VeskBufMgr");
    ASSERT_EQ(sensor->getNumVirtualSensors(), 2u);
    // The 22 fields are the three that head a record and the nineteen buffer values.
    EXPECT_EQ(sensor->getNumFields(0), 22u);
    EXPECT_EQ(sensor->getNumFields(1), 7u);
    const dataSet_t* sets = poll(bufReply());
    ASSERT_EQ(sets[0].numSets, 1u);
    EXPECT_EQ(sets[0].setLength, 256u);
    EXPECT_EQ(sets[1].numSets, 0u);
    EXPECT_EQ(sets[1].setLength, 152u);
    const void* r = sets[0].data;
    expectRecordHeader(r, "VeskBufMgr", 100, 0, 77);
    EXPECT_EQ(bigEndianRun(r, 112, 8, 4), (std::vector<uint64_t>{1112, 1120, 1128, 1136}));
    EXPECT_EQ(bigEndianRun(r, 144, 4, 2), (std::vector<uint64_t>{1144, 1148}));
    EXPECT_EQ(be64At(r, 152), 1152u);
    EXPECT_EQ(be64At(r, 192), 1099511627776u);
    EXPECT_EQ(be64At(r, 248), 1248u);
}

class BufferManagerMissingKey : public CounterSensorTest, public ::testing::WithParamInterface<const char*> {};

// An incomplete record is reported on each poll, so two polls give two errors. This differs from a
// failing source, which is reported once for each outage. The later complete reply is sent without
// a resumption message.
TEST_P(BufferManagerMissingKey, SendsNothingAndSaysSoEveryPoll) {
    makeAndInit("VeskBufMgr");
    EXPECT_EQ(poll(bufReply(GetParam()))[0].numSets, 0u);
    EXPECT_EQ(poll(bufReply(GetParam()))[0].numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, "Bad response received for VeskBufMgr sensor, skipping."), 2u);
    EXPECT_EQ(poll(bufReply())[0].numSets, 1u);
    EXPECT_FALSE(log->contains(LogNameSpace::esInfo, "Resumed"));  // the source never failed
}
// The four keys stand for the list: its first and last, one of the 4-byte fields, and one from the
// middle.
INSTANTIATE_TEST_SUITE_P(Keys, BufferManagerMissingKey,
                         ::testing::Values("_poolSizeK_", "_nPGAllocator_", "_nWaits_", "_nBufStealRefIgnore_"),
                         [](const auto& p) { return testsupport::caseName(p.param); });

// The return code alone decides whether the source is back. After two failed polls, of which only
// the first is logged, the reply without "_nWaits_" has code 0. It therefore logs the resumption
// first and then the error about its own record, and sends nothing.
TEST_F(CounterSensorTest, BufferManagerResumesEvenWhenTheNextRecordIsIncomplete) {
    makeAndInit("VeskBufMgr");
    poll(bufReply());
    poll(replyOf({"_rc_ 1"}));
    poll(replyOf({"_rc_ 1"}));
    EXPECT_EQ(poll(bufReply("_nWaits_"))[0].numSets, 0u);
    const std::vector<CapturingLogger::Line> want = {
        {LogNameSpace::esError, "Error from kavstat: 1, no metrics to report "},
        {LogNameSpace::esInfo, "Resumed reporting."},
        {LogNameSpace::esError, "Bad response received for VeskBufMgr sensor, skipping."},
    };
    EXPECT_EQ(reported(), want);
}

}  // namespace
