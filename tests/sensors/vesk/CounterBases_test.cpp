// The per-disk poll rules, through the disk sensor: zeroed records, a
// rejected key, the per-bucket note, the slow-poll warning and the failure
// ladder.
#include <cstring>

#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/PerDiskValues.h"
#include "support/CaseName.h"

namespace {

// Builds a reply whose values differ per disk, so a value in the wrong record or field shows up.
// Record i has read ops 100 + i and write ops 200 + i, and only the read line carries a _stw_
// value. The return code goes into the first record alone, and extra is appended to the line with
// the disk name, after that name.
std::string disks(int count, const std::string& extra = "") {
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i)
        records.push_back((i == 0 ? "_rc_ 0 " : "") + std::string("_d_ d") + std::to_string(i) + " " + extra +
                          "\n_r_ _ops_ " + std::to_string(100 + i) + " _stw_ 0.25\n_w_ _ops_ " +
                          std::to_string(200 + i));
    return replyOf(records);
}

class DiskBaseTest : public CounterSensorTest {
protected:
    void SetUp() override {
        CounterSensorTest::SetUp();
        makeAndInit("VeskDisk");
    }
    // The disk record: its name field and where the sixteen values start.
    static constexpr size_t kName = 228;
    // The values are read as 8-byte big-endian numbers, so an added offset is eight times the
    // index: + 32 is the fifth value, + 64 the ninth and + 96 the thirteenth.
    static constexpr size_t kValues = 304;
};

// Three polls with the same record count. The first leaves 104, 250000 and 204 in record 4; the
// second has no write line and no wait, so anything other than zero in those fields would be a
// value left over from the poll before.
TEST_F(DiskBaseTest, RecordsAreReusedAndArriveZeroed) {
    EXPECT_EQ(poll(disks(5, "_x_ 1"))->numSets, 5u);
    // The same count again, now without a single write value.
    std::vector<std::string> readsOnly;
    // Read ops of 7 differ from the 104 of the first poll, which shows that the second reply
    // really was stored and the zeros beside it are not just an empty record.
    for (int i = 0; i < 5; ++i) readsOnly.push_back((i == 0 ? "_rc_ 0 " : "") + std::string("_d_ e") +
                                                    std::to_string(i) + "\n_r_ _ops_ 7");
    const dataSet_t* set = poll(replyOf(readsOnly));
    ASSERT_EQ(set->numSets, 5u);
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 0), 7u);
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 32), 0u);
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 64), 0u);
    set = poll(disks(5));
    ASSERT_EQ(set->numSets, 5u);
    // Record 4: name, then read ops, the plain minimum wait (no per-bucket key), write ops.
    EXPECT_EQ(fieldAt(recordOf(set, 4), kName, 64), padded("d4", 64));
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 0), 104u);
    // The reply's 0.25 is scaled by a million: 0.25 * 1000000 = 250000.
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 32), 250000u);
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 64), 204u);
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 96), 0u);  // write side has no minimum wait
}

// The third record opens with _x_ where the others open with _d_. One bad record costs the whole
// poll: the good d0 and d1 before it are not reported either. The same key placed after a disk
// name is accepted, as the first poll of the test above shows.
TEST_F(DiskBaseTest, ARejectedKeyDropsThePollAndTheMessageNamesTheRequest) {
    const std::string rejected = replyOf({"_rc_ 0 _d_ d0", "_d_ d1", "_x_ 2", "_d_ d3"});
    EXPECT_EQ(poll(rejected)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "kavstat ds data check returned with error, invalid key or data, records will be ignored!"),
              1u);
    EXPECT_EQ(poll(rejected)->numSets, 0u);  // the outage logs once
    EXPECT_EQ(reported().size(), 3u);      // the per-bucket note, the disk name, the error
    EXPECT_FALSE(log->contains(LogNameSpace::esInfo, "Resumed reporting."));
    // The first good reply after the outage ends it and logs the resume line once; the second
    // rejected poll above must not have done so.
    EXPECT_EQ(poll(disks(4))->numSets, 4u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
}

// The first poll has no per-bucket key and settles the note. The failed poll must not make the
// sensor forget that, and the last reply, which does carry _stwpb_, neither repeats the note nor
// logs the opposite message.
TEST_F(DiskBaseTest, PerBucketNoteIsWrittenOnceForTheSensorsLife) {
    poll(disks(1));
    poll(std::nullopt);
    poll(replyOf({"_rc_ 0 _d_ d0\n_r_ _stwpb_ 0.5"}));
    EXPECT_EQ(log->count(LogNameSpace::esWarning, "kavstat ds does not provide auto-reset/per-bucket fields (_*pb_) "
                                                "for min./max. queue time and wait time."),
              1u);
    EXPECT_FALSE(log->contains(LogNameSpace::esInfo, "provides auto-reset"));
}

struct SlowCase {
    const char* name;
    int millis;
    const char* warning;  // null: none
};
class DiskBaseSlowPoll : public DiskBaseTest, public ::testing::WithParamInterface<SlowCase> {};

// The limit is exclusive: 100 ms stays silent and 101 ms warns. The message gives the measured
// time in seconds with six decimals, so 101 ms reads 0.101000.
TEST_P(DiskBaseSlowPoll, WarnsAboveOneHundredMilliseconds) {
    pollMillis = GetParam().millis;
    EXPECT_EQ(poll(disks(2))->numSets, 2u);
    const char* warning = GetParam().warning;
    // Looks for the part that every slow-poll text in the table shares, so a row with a null
    // warning fails on a slow-poll line with any duration, not just on one exact text.
    EXPECT_EQ(log->contains(LogNameSpace::esWarning, "getData in"), warning != nullptr);
    if (warning != nullptr) {
        EXPECT_EQ(log->count(LogNameSpace::esWarning, warning), 1u);
    }
}
const SlowCase kSlowCases[] = {
    {"150 ms", 150, "getData in SensorVeskDisk took more than 0.150000 seconds"},
    {"101 ms", 101, "getData in SensorVeskDisk took more than 0.101000 seconds"},
    {"exactly 100 ms", 100, nullptr},
    {"instant", 0, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Polls, DiskBaseSlowPoll, ::testing::ValuesIn(kSlowCases),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

struct FailureCase {
    const char* name;
    std::optional<std::string> reply;
    const char* message;
};
class DiskBaseFailure : public DiskBaseTest, public ::testing::WithParamInterface<FailureCase> {};

// The same failure twice must leave one line in the log. A size of exactly one also shows that 500
// ms brought no slow-poll warning and that, unlike a rejected key, these failures come before the
// per-bucket note is written.
TEST_P(DiskBaseFailure, LoggedOnceWithTheRequest) {
    pollMillis = 500;  // failed polls are not timed
    EXPECT_EQ(poll(GetParam().reply)->numSets, 0u);
    EXPECT_EQ(poll(GetParam().reply)->numSets, 0u);
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].text, GetParam().message);
    EXPECT_EQ(reported()[0].severity, LogNameSpace::esError);
}
// The messages are compared as whole strings, so the trailing space after "no metrics to report"
// counts. The return code keeps its sign: 22 and -22 give different texts.
const FailureCase kDiskFailures[] = {
    {"no reply", std::nullopt, "No results received from kavstat ds, no metrics to report."},
    {"error reply", std::string("_response_ begin kavstat ds\n_error_ busy\n_response_ end\n"),
     "kavstat ds error: busy."},
    {"return code", replyOf({"_rc_ 22 _d_ d0"}), "Data conversion error from kavstat ds: rc=22, no metrics to report "},
    {"negative return code", replyOf({"_rc_ -1 _d_ d0"}),
     "Data conversion error from kavstat ds: rc=-1, no metrics to report "},
    {"negative return code 22", replyOf({"_rc_ -22 _d_ d0"}),
     "Data conversion error from kavstat ds: rc=-22, no metrics to report "},
};
INSTANTIATE_TEST_SUITE_P(Replies, DiskBaseFailure, ::testing::ValuesIn(kDiskFailures),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

// Shutdown has to succeed on a sensor that was set up but not polled, and init has to bring the
// same object back to a state in which it can poll. After the second shutdown the status is -1.
TEST_F(DiskBaseTest, ShutdownBeforeAnyPollAndAfterOne) {
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(sensor->init(), 0);
    EXPECT_EQ(poll(disks(2))->numSets, 2u);
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(sensor->getStatus(), -1);
    // Destroys the sensor here, after its shutdown, so the destructor also runs on an already
    // closed sensor within this test.
    sensor.reset();
}

}  // namespace
