// The per-disk poll rules, through the disk sensor: zeroed records, a
// rejected key, the per-bucket note, the slow-poll warning and the failure
// ladder. The wide-area caching base, driven through a test subclass that
// records the base's calls.
#include <cstring>

#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/vesk/CounterTable.h"
#include "sensors/vesk/PerDiskValues.h"
#include "sensors/vesk/SensorVeskQVRBase.h"
#include "support/CaseName.h"

namespace {

constexpr uint32_t kKeyBytes = 16;

// Calls of the base, in order; a record index to reject; records as bytes.
struct BaseCalls {
    std::vector<std::string> calls;
    std::string rejectName;  // the disk name whose keys are rejected
    bool sawStaleRecord = false;
};

template <class Base, class Values>
class RecordingSensor : public Base {
public:
    explicit RecordingSensor(BaseCalls& calls, const char* request)
        : Base({metricRow("x_key", 9001, DT_UINT_64, SEMTYPE_QUANTITY)}, {1}, SensorID::VeskDisk, request,
               static_cast<uint32_t>(kKeyBytes + sizeof(Values))),
          seen(calls) {}
    ~RecordingSensor() override { delete[] records; }

protected:
    void* allocate(uint32_t count) {
        seen.calls.push_back("alloc " + std::to_string(count));
        // Garbage on purpose: the base must clear what it hands out.
        records = new unsigned char[count * length()];
        std::memset(records, 0xA5, count * length());
        return records;
    }
    void release() {
        seen.calls.push_back("free");
        delete[] records;
        records = nullptr;
    }
    void startNewRecordSet() override { seen.calls.push_back("start"); }
    bool fillInKeys(uint32_t index, RecordListIterator_t& record) override {
        seen.calls.push_back("keys " + std::to_string(index));
        unsigned char* at = records + index * length();
        for (uint32_t i = 0; i < length(); ++i) seen.sawStaleRecord |= at[i] != 0;
        const char* name = record->getStrMain("_d_", *this->getLogger());
        if (name != nullptr && seen.rejectName == name) return false;
        std::strncpy(reinterpret_cast<char*>(at), name ? name : "", kKeyBytes - 1);
        return true;
    }
    Values* valuesAt(uint32_t index) { return reinterpret_cast<Values*>(records + index * length() + kKeyBytes); }

    static constexpr uint32_t length() { return kKeyBytes + sizeof(Values); }
    BaseCalls& seen;
    unsigned char* records = nullptr;
};

class RecordingQVRSensor : public RecordingSensor<SensorVeskQVRBase, VeskQVRDataSet> {
public:
    using RecordingSensor::RecordingSensor;
    void* allocateQVRMetricData(uint32_t count) override { return allocate(count); }
    void freeQVRMetricData() override { release(); }
    VeskQVRDataSet* getQVRMetricPtr(uint32_t index) override { return valuesAt(index); }
};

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
    static constexpr size_t kValues = 304;
};

TEST_F(DiskBaseTest, RecordsAreReusedAndArriveZeroed) {
    EXPECT_EQ(poll(disks(5, "_x_ 1"))->numSets, 5u);
    // The same count again, now without a single write value.
    std::vector<std::string> readsOnly;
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
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 32), 250000u);
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 64), 204u);
    EXPECT_EQ(be64At(recordOf(set, 4), kValues + 96), 0u);  // write side has no minimum wait
}

TEST_F(DiskBaseTest, ARejectedKeyDropsThePollAndTheMessageNamesTheRequest) {
    const std::string rejected = replyOf({"_rc_ 0 _d_ d0", "_d_ d1", "_x_ 2", "_d_ d3"});
    EXPECT_EQ(poll(rejected)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "kavstat ds data check returned with error, invalid key or data, records will be ignored!"),
              1u);
    EXPECT_EQ(poll(rejected)->numSets, 0u);  // the outage logs once
    EXPECT_EQ(reported().size(), 3u);      // the per-bucket note, the disk name, the error
    EXPECT_FALSE(log->contains(LogNameSpace::esInfo, "Resumed reporting."));
    EXPECT_EQ(poll(disks(4))->numSets, 4u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
}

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

TEST_P(DiskBaseSlowPoll, WarnsAboveOneHundredMilliseconds) {
    pollMillis = GetParam().millis;
    EXPECT_EQ(poll(disks(2))->numSets, 2u);
    const char* warning = GetParam().warning;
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

TEST_P(DiskBaseFailure, LoggedOnceWithTheRequest) {
    pollMillis = 500;  // failed polls are not timed
    EXPECT_EQ(poll(GetParam().reply)->numSets, 0u);
    EXPECT_EQ(poll(GetParam().reply)->numSets, 0u);
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_EQ(reported()[0].text, GetParam().message);
    EXPECT_EQ(reported()[0].severity, LogNameSpace::esError);
}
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

TEST_F(DiskBaseTest, ShutdownBeforeAnyPollAndAfterOne) {
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(sensor->init(), 0);
    EXPECT_EQ(poll(disks(2))->numSets, 2u);
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(sensor->getStatus(), -1);
    sensor.reset();
}

class QVRBaseTest : public CounterSensorTest {
protected:
    void SetUp() override {
        CounterSensorTest::SetUp();
        adopt(new RecordingQVRSensor(seen, "kavstat qvr"));
        ASSERT_EQ(sensor->init(), 0);
    }
    BaseCalls seen;
};

TEST_F(QVRBaseTest, ARejectedRecordIsSkippedAndTheNextTakesItsSlot) {
    seen.rejectName = "b";
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _d_ a _br_ 11", "_d_ b _br_ 22", "_d_ c _br_ 33"}));
    ASSERT_EQ(set->numSets, 2u);
    const std::vector<std::string> want = {"alloc 3", "start", "keys 0", "keys 1", "keys 1"};
    EXPECT_EQ(seen.calls, want);
    EXPECT_EQ(fieldAt(recordOf(set, 1), 0, kKeyBytes), padded("c", kKeyBytes));
    EXPECT_EQ(be64At(recordOf(set, 1), kKeyBytes), 33u);
    EXPECT_FALSE(seen.sawStaleRecord);
    EXPECT_TRUE(reported().empty());
}

TEST_F(QVRBaseTest, ValuesAtTheirOffsetsAndShortOperationArraysAreZero) {
    const dataSet_t* set = poll(replyOf({"_rc_ 0 _d_ a _br_ 1001 _nqm_ 1128 _tr_ 0.0000015 _hdi_ 1112 _fex_ 1116 "
                                         "_lookup_ 1 2 3 4 5 _write_ 6 7 8 9 10 11 _open_ 1 2 3 4"}));
    ASSERT_EQ(set->numSets, 1u);
    const unsigned char* v = recordOf(set, 0) + kKeyBytes;
    EXPECT_EQ(be64At(v, 0), 1001u);
    EXPECT_EQ(be64At(v, 88), 2u);  // total read time: 1.5 us, rounded half up
    EXPECT_EQ(be32At(v, 112), 1112u);
    EXPECT_EQ(be32At(v, 116), 1116u);
    EXPECT_EQ(be64At(v, 128), 1128u);
    EXPECT_EQ(bigEndianRun(v, 136, 8, 5), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(bigEndianRun(v, 136 + 40 * 23, 8, 5), (std::vector<uint64_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(bigEndianRun(v, 136 + 40 * 18, 8, 5), std::vector<uint64_t>(5, 0));  // "open" has four values
    EXPECT_EQ(bigEndianRun(v, 136 + 40 * 1, 8, 5), std::vector<uint64_t>(5, 0));   // "getattr" missing
}

TEST_F(QVRBaseTest, EveryPollIsTimedAndAllRejectedStillCountsAsGood) {
    pollMillis = 150;
    EXPECT_EQ(poll(std::nullopt)->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, "No results received from kavstat, no metrics to report."), 1u);
    EXPECT_EQ(log->count(LogNameSpace::esWarning, "getData in SensorVeskQVR* took more than 0.150000 seconds"), 1u);
    seen.rejectName = "a";
    EXPECT_EQ(poll(replyOf({"_rc_ 0 _d_ a"}))->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
}

TEST_F(QVRBaseTest, NegativeReturnCodesFailThePollAndArePrintedSigned) {
    const std::string good = replyOf({"_rc_ 0 _d_ a"});
    std::vector<uint32_t> sent;
    for (const std::string& reply : {good, replyOf({"_rc_ -1 _d_ a"}), good, replyOf({"_rc_ -22 _d_ a"})})
        sent.push_back(poll(reply)->numSets);
    EXPECT_EQ(sent, (std::vector<uint32_t>{1, 0, 1, 0}));
    std::vector<std::string> logged;
    for (const auto& line : reported()) logged.push_back(line.text);
    EXPECT_EQ(logged, (std::vector<std::string>{"Error from kavstat: -1, no metrics to report ", "Resumed reporting.",
                                                "Error from kavstat: -22, no metrics to report "}));
}

TEST_F(QVRBaseTest, CountChangeReallocates) {
    poll(replyOf({"_rc_ 0 _d_ a", "_d_ b", "_d_ c"}));
    poll(replyOf({"_rc_ 0 _d_ a", "_d_ b", "_d_ c"}));
    poll(replyOf({"_rc_ 0 _d_ a", "_d_ b"}));
    const std::vector<std::string> allocations = {"alloc 3", "free", "alloc 2"};
    std::vector<std::string> got;
    for (const std::string& c : seen.calls)
        if (c == "free" || c.rfind("alloc", 0) == 0) got.push_back(c);
    EXPECT_EQ(got, allocations);
}

}  // namespace
