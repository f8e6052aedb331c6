// The flash-module sensor: its two queries in order, the records of both
// sets, and its own failure texts.
#include <algorithm>

#include "sensors/vesk/CounterQuery.h"
#include "sensors/vesk/CounterSensorTest.h"
#include "support/CaseName.h"
#include "support/GoldenRecords.h"
#include "support/TempDir.h"

namespace {

// The reply holds an error line and no record, so it brings no return code; the array_error_reply
// case expects both the nodaemon text and _rc_ 99 from it.
const std::string kErrorReply = "_response_ begin kavstat x\n_error_ nodaemon\n_response_ end\n";

class PlovTest : public CounterSensorTest {
protected:
    // The configuration file is named only after makeAndInit, so the cluster name that the records
    // carry has to be read later than that. A failed assertion here leaves start() but not the
    // test that called it.
    void start() {
        ASSERT_TRUE(dir.write("kavfs.cfg", "clusterName cluster9.example\n"));
        makeAndInit("VeskPLOV");
        sensor->setClusterCfgFile(dir.file("kavfs.cfg"));
    }
    // Replies are queued in the order the sensor asks, disks first, and nullopt stands for a query
    // that gets no reply. When the disk query fails, the array reply stays in the queue and has to
    // be cleared before another poll. The result points at two sets: sets[0] for disks, sets[1]
    // for arrays.
    const dataSet_t* pollBoth(std::optional<std::string> pdisk, std::optional<std::string> da) {
        script->replies.push_back(std::move(pdisk));
        script->replies.push_back(std::move(da));
        return sensor->getMetricData();
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> texts;
        for (const CapturingLogger::Line& line : reported())
            if (line.severity == LogNameSpace::esError) texts.push_back(line.text);
        return texts;
    }
    testsupport::TempDir dir;
};

// Hashes the first name, then continues the same hash over the second, so the order of the names
// matters. Both are padded because the hash reads exactly 64 bytes of each, whatever the length of
// the name.
uint32_t keyOf(const char* rg, const char* name) {
    const std::string g = padded(rg, 64), n = padded(name, 64);
    return FNV1AHashAppend32(FNV1AHash32(g.data(), 64), n.data(), 64);
}

TEST_F(PlovTest, DiskQueryThenArrayQueryFillTheirOwnSets) {
    start();
    const dataSet_t* sets =
        pollBoth(replyOf({"_rc_ 0 _rg_ rg1 _p_ pd1 _c_ 240 _uc_ 248 _pc_ 256 _upc_ 264 _lc_ 272 _ulc_ 280",
                          "_rg_ rg1 _p_ pd2 _c_ 1240"}),
                 replyOf({"_rc_ 0 _rg_ rg2 _da_ da1 _c_ 2240 _ulc_ 2280"}));
    EXPECT_EQ(script->queries, (std::vector<std::string>{"kavstat pdisk_s", "kavstat da_s"}));
    ASSERT_EQ(sets[0].numSets, 2u);
    ASSERT_EQ(sets[1].numSets, 1u);
    const std::string cluster = padded("cluster9.example", 64);
    const unsigned char* p0 = recordOf(&sets[0], 0);
    EXPECT_EQ(fieldAt(p0, 0, 64), cluster);
    EXPECT_EQ(fieldAt(p0, 64, 36), padded("VeskPLOV", 36));
    EXPECT_EQ(fieldAt(p0, 100, 64), padded("rg1", 64));
    EXPECT_EQ(fieldAt(p0, 164, 64), padded("pd1", 64));
    // The key follows the two 64-byte names at 100 and 164, hence 228, and the values start 12
    // bytes later at 240.
    const MetricKey k = keyAt(p0, 228);
    EXPECT_EQ(k.nodeID, FNV1AHash32(cluster.data(), 64));
    EXPECT_EQ(k.metricClusterID, keyOf("rg1", "pd1"));
    EXPECT_EQ(k.sensorID, 83);
    // Each counter was given its own record offset as its value (_c_ 240, _uc_ 248 and so on), so
    // a misplaced field shows at once. The seventh number has no key in the reply and reads 0.
    EXPECT_EQ(bigEndianRun(p0, 240, 8, 7), (std::vector<uint64_t>{240, 248, 256, 264, 272, 280, 0}));
    EXPECT_EQ(be64At(recordOf(&sets[0], 1), 240), 1240u);
    const unsigned char* d0 = recordOf(&sets[1], 0);
    EXPECT_EQ(fieldAt(d0, 64, 36), padded("VeskPLOVDA", 36));
    EXPECT_EQ(fieldAt(d0, 164, 64), padded("da1", 64));
    EXPECT_EQ(keyAt(d0, 228).metricClusterID, keyOf("rg2", "da1"));
    // Only the first and the sixth counter were in the reply; the four between them must read 0
    // rather than shift the sixth forward.
    EXPECT_EQ(bigEndianRun(d0, 240, 8, 6), (std::vector<uint64_t>{2240, 0, 0, 0, 0, 2280}));
    EXPECT_TRUE(errors().empty());
}

// Metric tables, records and every log line (debug too) of a good poll, a
// poll whose array query fails after the disk set was filled, and a good poll
// of other record counts, against VeskPLOV.golden.
TEST_F(PlovTest, DiskReplyOfMoreRecordsThanAPollTakesSendsNeitherSetAndSaysSoOncePerOutage) {
    start();
    // A good poll comes first, both to learn the record lengths and to leave a record in each set
    // that the failed polls must take away.
    const dataSet_t* sets =
        pollBoth(replyOf({"_rc_ 0 _rg_ rg1 _p_ pd1 _c_ 1"}), replyOf({"_rc_ 0 _rg_ rg2 _da_ da1 _c_ 2"}));
    ASSERT_EQ(sets[0].numSets, 1u);
    // One limit serves both queries. A longer record allows fewer of them, so the longer of the
    // two lengths decides.
    const size_t limit = recordLimitFor(std::max(sets[0].setLength, sets[1].setLength));
    std::string over = "_response_ begin kavstat x\n_kavstat::x _rc_ 0 _rg_ rg _p_ p0 _c_ 1\n";
    // With p0 already in the text, counting from 1 up to and including the limit gives limit + 1
    // records, the smallest reply that is refused.
    for (size_t i = 1; i <= limit; ++i) over += "_kavstat::x _rg_ rg _p_ p" + std::to_string(i) + " _c_ 1\n";
    over += "_response_ end\n";
    for (int poll = 0; poll < 2; ++poll) {
        // The array query is not sent after a failed disk query.
        script->replies.push_back(over);
        sets = sensor->getMetricData();
        EXPECT_EQ(sets[0].numSets, 0u);
        EXPECT_EQ(sets[1].numSets, 0u);
    }
    EXPECT_EQ(script->queries.back(), "kavstat pdisk_s");
    // The whole list is compared, so two failing polls may leave this one line and no other error
    // beside it.
    EXPECT_EQ(errors(), (std::vector<std::string>{"Reply of kavstat pdisk_s holds more than " + std::to_string(limit) +
                                                  " records, more than a poll takes; no metrics to report."}));
}

TEST_F(PlovTest, RecordsMatchTheGoldenFile) {
    start();
    // Six characters more than the 64-byte name field can hold.
    const std::string longName(70, 'n');
    // Besides a full record and a repeated key, the reply has a record without _rg_, one without
    // _p_ whose _c_ is not a number, and one with the overlong name.
    const auto disks = replyOf({"_rc_ 0 _rg_ rg1 _p_ pd1 _c_ 240 _uc_ 248 _pc_ 256 _upc_ 264 _lc_ 272 _ulc_ 280",
                                "_rg_ rg1 _p_ pd1 _c_ 1",  // the same key again
                                "_p_ pd3 _c_ 7", "_rg_ rg4 _c_ x _uc_ 9", "_rg_ rg5 _p_ " + longName + " _lc_ 5"});
    // The second array record lacks _rg_, and its _uc_ is 2^64 - 1, the largest value an unsigned
    // 64-bit counter can take.
    const auto arrays = replyOf({"_rc_ 0 _rg_ rg2 _da_ da1 _c_ 2240 _ulc_ 2280", "_da_ da2 _uc_ 18446744073709551615"});
    std::string got = testsupport::renderMetricRows(*sensor);
    got += "poll good\n" + testsupport::renderRecordFields(*sensor, pollBoth(disks, arrays));
    got += "poll array query failed\n" + testsupport::renderRecordFields(*sensor, pollBoth(disks, kErrorReply));
    got += "poll good\n" +
           testsupport::renderRecordFields(*sensor, pollBoth(replyOf({"_rc_ 0 _rg_ rg1 _p_ pd1 _c_ 3"}), arrays));
    // Added last, so that it covers the log lines of all three polls above.
    got += testsupport::renderLogLines(log->lines());
    testsupport::expectMatchesGolden(got, "vesk/VeskPLOV.golden");
}

struct PlovFailure {
    const char* name;
    std::optional<std::string> pdisk;
    std::optional<std::string> da;
    size_t queries;  // the array query is not sent after a failed disk query
    std::vector<std::string> errors;
};
// Takes start() and pollBoth() from PlovTest and adds one table row per test.
class PlovFailures : public PlovTest, public ::testing::WithParamInterface<PlovFailure> {};

// In the array_error_reply case the disk query succeeds, yet sets[0] must be empty too: a poll
// reports both sets or neither.
TEST_P(PlovFailures, BothSetsEmptyWithTheirTexts) {
    const PlovFailure& c = GetParam();
    start();
    const dataSet_t* sets = pollBoth(c.pdisk, c.da);
    EXPECT_EQ(sets[0].numSets, 0u);
    EXPECT_EQ(sets[1].numSets, 0u);
    EXPECT_EQ(script->queries.size(), c.queries);
    EXPECT_EQ(errors(), c.errors);
    // The outage stays silent until a good poll ends it.
    script->queries.clear();
    // After a failed disk query the unused array reply is still queued. Left there, it would
    // answer the next disk query and turn the repeated failure into a good poll.
    script->replies.clear();
    pollBoth(c.pdisk, c.da);
    EXPECT_EQ(errors().size(), c.errors.size());
}

// The names are present but no counters are. It answers either query here, though it holds no
// _da_.
const std::string kGood = "_response_ begin kavstat x\n_kavstat::x _rc_ 0 _rg_ r _p_ p\n_response_ end\n";

// A query that yields no return code, whether through no reply at all or an error reply, is
// reported as _rc_ 99; a code that did arrive, such as 3, is printed as it came.
const PlovFailure kPlovFailures[] = {
    {"disk_rc", replyOf({"_rc_ 3 _rg_ r"}), kGood, 1, {"Error from kavstat pdisk_s: _rc_ 3, no metrics to report."}},
    {"disk_no_reply", std::nullopt, kGood, 1, {"Error from kavstat pdisk_s: _rc_ 99, no metrics to report."}},
    {"array_error_reply",
     kGood,
     kErrorReply,
     2,
     {"kavstat da_s error: nodaemon, no metrics to report.",
      "Error from kavstat da_s: _rc_ 99, no metrics to report."}},
};
INSTANTIATE_TEST_SUITE_P(Replies, PlovFailures, ::testing::ValuesIn(kPlovFailures), testsupport::CaseName());

}  // namespace
