// The node counter sensor's poll: verdicts on replies, the source ladder, the client
// reference and the record head. VeskWUBR stands for every node sensor.
#include <cerrno>

#include "support/CaseName.h"
#include "sensors/vesk/CounterSensorTest.h"

namespace {

using Sev = LogNameSpace::ErrorSeverity;
using Line = std::pair<Sev, std::string>;

const std::string kGood = replyWith("_rc_ 0 _dch_ 7");
const std::string kErrorReply = "_response_ begin kavstat wubr\n_error_ nodaemon\n_response_ end\n";
// 4294967295 is -1 when read as a signed 32-bit number, and the message prints it as -1.
const std::string kBadRc = replyWith("_rc_ 4294967295 _dch_ 7");
const std::string kEmpty = "_response_ begin kavstat wubr\n_response_ end\n";
// The record line is complete and has a good return code. Only the end line is missing, and that
// alone makes the reply count as no result.
const std::string kCutShort = "_response_ begin kavstat wubr\n_kavstat::wubr _rc_ 0 _dch_ 7\n";
const std::optional<std::string> kNoReply;

// Shared by three failures: no reply at all, a reply without records, and one without its end
// line.
const char* const kNoResults = "No results received from kavstat, no metrics to report.";

// Each reply is one poll, so numSets needs as many entries as replies. The vectors are compared
// whole, and a missing entry fails the case.
struct LadderCase {
    const char* name;
    std::vector<std::optional<std::string>> replies;
    std::vector<uint32_t> numSets;  // per poll
    std::vector<Line> logged;       // Info and above, in order
};

// In the mixed outage five polls fail in five ways, but only the first, with code -1, is logged.
// The first good reply after it logs the resumption and the second logs nothing. The last case
// shows that a good poll arms the message again: -1, then a resumption, then -22 is logged as a
// new outage.
const LadderCase kLadder[] = {
    {"first_poll_failing_logs", {kNoReply}, {0}, {{LogNameSpace::esError, kNoResults}}},
    {"first_poll_good_logs_nothing", {kGood}, {1}, {}},
    {"outage_of_mixed_kinds_logs_once_then_resumes",
     {kGood, kBadRc, kNoReply, kErrorReply, kEmpty, kCutShort, kGood, kGood},
     {1, 0, 0, 0, 0, 0, 1, 1},
     {{LogNameSpace::esError, "Error from kavstat: -1, no metrics to report "},
      {LogNameSpace::esInfo, "Resumed reporting."}}},
    {"error_reply_names_the_tools_word", {kErrorReply}, {0}, {{LogNameSpace::esError, "Mkavstat error: nodaemon."}}},
    {"begin_and_end_only_is_no_result", {kEmpty}, {0}, {{LogNameSpace::esError, kNoResults}}},
    {"reply_cut_short_is_no_result", {kCutShort}, {0}, {{LogNameSpace::esError, kNoResults}}},
    {"first_record_without_rc_is_good", {replyWith("_dch_ 7")}, {1}, {}},
    {"only_the_first_records_rc_counts", {replyWith("_rc_ 0 _dch_ 7", "_kavstat::x _rc_ 5\n")}, {1}, {}},
    {"bad_rc_in_first_record", {replyWith("_rc_ 2", "_kavstat::x _rc_ 0\n")}, {0},
     {{LogNameSpace::esError, "Error from kavstat: 2, no metrics to report "}}},
    {"negative_rc_is_bad_and_printed_signed",
     {kGood, replyWith("_rc_ -1 _dch_ 7"), kGood, replyWith("_rc_ -22 _dch_ 7")},
     {1, 0, 1, 0},
     {{LogNameSpace::esError, "Error from kavstat: -1, no metrics to report "},
      {LogNameSpace::esInfo, "Resumed reporting."},
      {LogNameSpace::esError, "Error from kavstat: -22, no metrics to report "}}},
};

class SourceLadderPolls : public CounterSensorTest, public ::testing::WithParamInterface<LadderCase> {};

TEST_P(SourceLadderPolls, SendsAndLogsAsTheSourceComesAndGoes) {
    const LadderCase& c = GetParam();
    makeAndInit("VeskWUBR");
    std::vector<uint32_t> sent;
    // The count is copied out after each poll, before the next poll can change the set.
    for (const auto& reply : c.replies) sent.push_back(poll(reply)->numSets);
    EXPECT_EQ(sent, c.numSets);
    std::vector<Line> logged;
    // Lines below Info are left out of the comparison, so a sensor may write them without failing
    // a case.
    for (const auto& line : log->lines())
        if (line.severity >= LogNameSpace::esInfo) logged.emplace_back(line.severity, line.text);
    EXPECT_EQ(logged, c.logged);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, SourceLadderPolls, ::testing::ValuesIn(kLadder), testsupport::CaseName());

// Polling stays possible after a failed init: it gives empty sets, sends no query and logs the
// error once for both polls. Shutdown still returns 0, but must not release a client that was not
// acquired.
TEST_F(CounterSensorTest, WithoutClientInitFailsAndPollsSayOnceThatTheyCannotConnect) {
    script->available = false;
    make("VeskWUBR");
    EXPECT_EQ(sensor->init(), -1);
    EXPECT_EQ(sensor->getStatus(), -1);
    EXPECT_EQ(sensor->getMetricData()->numSets, 0u);
    EXPECT_EQ(sensor->getMetricData()->numSets, 0u);
    EXPECT_TRUE(script->queries.empty());
    EXPECT_EQ(log->count(LogNameSpace::esError, "Cannot connect to kavstat, no metrics to report."), 1u);
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(script->released, 0);
}

// The second shutdown also succeeds but does not release again, so the one acquire is matched by
// one release. The status then falls back to -1.
TEST_F(CounterSensorTest, ShutdownGivesTheClientBackOnce) {
    makeAndInit("VeskWUBR");
    EXPECT_EQ(script->acquired, 1);
    EXPECT_EQ(sensor->getStatus(), 0);
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(script->released, 1);
    EXPECT_EQ(sensor->getStatus(), -1);
}

// The last reply leaves out the third and fourth counters, which had 3 and 4 before. They must be
// sent as 0, since a value left over from the earlier poll would look like a current one. The
// failed poll in between must not bring the old values back either.
TEST_F(CounterSensorTest, EveryGoodPollStartsFromZeroNotFromTheLastValues) {
    makeAndInit("VeskWUBR");
    const void* record = pollRecord(replyWith("_rc_ 0 _dch_ 7 _dcm_ 1 _sch_ 3 _scm_ 4"));
    EXPECT_EQ(bigEndianRun(record, 112, 4, 4), (std::vector<uint64_t>{7, 1, 3, 4}));
    EXPECT_EQ(poll(kBadRc)->numSets, 0u);
    record = pollRecord(replyWith("_rc_ 0 _dch_ 8 _dcm_ 2"));
    EXPECT_EQ(bigEndianRun(record, 112, 4, 4), (std::vector<uint64_t>{8, 2, 0, 0}));
    expectRecordHeader(record, "VeskWUBR", 100, 0, 23);
}

// As the C library does with a name longer than the buffer.
int longHostName(char* name, size_t len) {
    // The buffer is filled to its last byte without a terminating zero, so a caller that took it
    // for a C string would read past its end.
    std::memset(name, 'n', len);
    errno = ENAMETOOLONG;
    return -1;
}

TEST_F(CounterSensorTest, LongNodeNameIsCutTo63CharactersBeforeItIsHashed) {
    // Set before the sensor is made, so that this source already answers whenever the sensor asks
    // for its name.
    AbstractSensor::setHostNameSource(longHostName);
    makeAndInit("VeskWUBR");
    const void* record = pollRecord(kGood);
    // The field is 64 bytes wide, so 63 characters are kept and the last byte is zero.
    const std::string field = padded(std::string(63, 'n'), 64);
    EXPECT_EQ(fieldAt(record, 0, 64), field);
    // The hash covers all 64 bytes of the field with its padding. Hashing only the 63 characters
    // would give a different node ID.
    EXPECT_EQ(keyAt(record, 100).nodeID, FNV1AHash32(field.data(), 64));
}

}  // namespace
