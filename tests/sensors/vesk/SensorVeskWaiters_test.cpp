// Waiters counted against their thresholds and classes, and the ladder.
#include "sensors/vesk/CounterSensorTest.h"
#include "support/CaseName.h"

namespace {

// Seven 8-byte counts after offset 128 give 128 + 56 = 184. The counts follow the 12-byte key at
// 116.
constexpr size_t kRecord = 184;
constexpr size_t kCounts = 128;
// The order is that of the counts in the record, since countAt multiplies the enumerator by 8 to
// find the offset.
enum { All, Local, Network, Cond, Mutex, Delay, Syscall };

// Texts with spaces must come with their own quotes, as in 'RPC wait on x', because the words are
// joined here with plain spaces.
std::string waiter(const std::string& reason, const std::string& details, int type, int secs, int nanos) {
    return "_wti_ _wtr_ " + reason + " _wtar_ " + details + " _wot_ " + std::to_string(type) + " _wts_ " +
           std::to_string(secs) + " _wtns_ " + std::to_string(nanos) + "\n";
}

uint64_t countAt(const dataSet_t* set, size_t threshold, int kind) {
    return be64At(static_cast<const char*>(set->data) + threshold * kRecord, kCounts + 8 * kind);
}

struct WaiterCase {
    const char* name;
    std::string line;
    int kind;                // the class counted besides "all" and the type (-1: none)
    int typeKind;            // -1: no type count
    size_t reachedThresholds;  // records 0 .. n-1 count the waiter
};

// A threshold counts when the wait is equal or longer: exactly 0.1 seconds reaches "all" and
// "0.1s", exactly 1 second reaches five, and 45 seconds all but the last. Types 0 to 3 are Cond,
// Mutex, Delay and Syscall; type 7 raises only the total. A waiter matching both the RPC and the
// I/O text counts as Network alone.
const WaiterCase kWaiters[] = {
{"rpc_wait_of_a_tenth_second_mutex", waiter("'RPC wait on x'", "x", 1, 0, 100000000), Network, Mutex, 2},
{"io_completion_of_45_seconds_cond", waiter("IO", "'wait for I/O completion'", 0, 45, 0), Local, Cond, 6},
{"rpc_wins_over_io_completion", waiter("'RPC wait on x'", "'for I/O completion'", 3, 0, 600000000), Network, Syscall, 4},
{"type_7_counts_in_no_type", waiter("other", "x", 7, 61, 0), -1, -1, 7},
{"delay_type", waiter("other", "x", 2, 1, 0), -1, Delay, 5},
};

class WaiterCount : public CounterSensorTest, public ::testing::WithParamInterface<WaiterCase> {};

TEST_P(WaiterCount, CountsInEveryThresholdReached) {
    const WaiterCase& c = GetParam();
    makeAndInit("VeskWaiters");
    std::string line = c.line;
    const dataSet_t* set = poll(replyWithLines(line));
    ASSERT_EQ(set->numSets, 7u);
    for (size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        const uint64_t want = k < c.reachedThresholds ? 1 : 0;
        EXPECT_EQ(countAt(set, k, All), want);
        // The total is left out because it was checked above. A kind of -1 equals none of these
        // enumerators, so such a case expects zero here.
        for (int kind : {Local, Network, Cond, Mutex, Delay, Syscall})
            EXPECT_EQ(countAt(set, k, kind), (kind == c.kind || kind == c.typeKind) ? want : 0u) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaiterCount, ::testing::ValuesIn(kWaiters), testsupport::CaseName());

TEST_F(CounterSensorTest, WaitersRecordsAreNamedAndKeyedByThreshold) {
    makeAndInit("VeskWaiters");
    // Without waiters the seven records are still sent, with all counts at zero.
    const dataSet_t* set = poll(replyWithLines(""));
    ASSERT_EQ(set->numSets, 7u);
    const char* names[] = {"all", "0.1s", "0.2s", "0.5s", "1.0s", "30.0s", "60.0s"};
    for (size_t k = 0; k < 7; ++k) {
        const char* rec = static_cast<const char*>(set->data) + k * kRecord;
        EXPECT_EQ(fieldAt(rec, 100, 16), padded(names[k], 16));
        EXPECT_EQ(keyAt(rec, 116).metricClusterID, testsupport::keyChain({{names[k], 16}}));
        EXPECT_EQ(keyAt(rec, 116).sensorID, 64);
        EXPECT_EQ(bigEndianRun(rec, kCounts, 8, 7), std::vector<uint64_t>(7, 0));
    }
}

TEST_F(CounterSensorTest, WaitersSkipRecordsWithoutReasonAndLadderTheFailures) {
    makeAndInit("VeskWaiters");
    // The first waiter lacks the details and the second the reason. Either gap drops the waiter
    // before it is counted, and each has its own message.
    const dataSet_t* set = poll(replyWithLines("_wti_ _wtr_ x _wts_ 5\n_wti_ _wtar_ y _wts_ 5\n"));
    ASSERT_EQ(set->numSets, 7u);
    EXPECT_EQ(countAt(set, 0, All), 0u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Input error, waitReasonDetails is null, skipping entry"), 1u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Input error, waitReason is null, skipping record entry"), 1u);

    EXPECT_EQ(poll(replyWithLines("", "_rc_ 5"))->numSets, 0u);
    // The same failure again gives no second error line. The next good poll reports once that it
    // has resumed and sends the full set.
    EXPECT_EQ(poll(replyWithLines("", "_rc_ 5"))->numSets, 0u);
    EXPECT_EQ(log->count(LogNameSpace::esError, "Error from kavstat: 5, no metrics to report "), 1u);
    EXPECT_EQ(poll(replyWithLines(""))->numSets, 7u);
    EXPECT_EQ(log->count(LogNameSpace::esInfo, "Resumed reporting."), 1u);
    EXPECT_EQ(script->queries.front(), "kavstat wt");
}

}  // namespace
