/*
 * Checks how many messages, and for how long, ReplyWait tells a loop to wait while replies are
 * outstanding. Each table row replays its steps in order on a new ReplyWait, then compares one
 * next() result with the expected pair. The last test keeps one object across five rounds, so a
 * request left unanswered in one round could disturb the next. Times are passed in as numbers, so
 * no test sleeps.
 */
#include "sensors/SensorCtrlReplyWait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CaseName.h"

namespace {

// One step of the controller's loop as the wait policy sees it.
struct Step {
    enum Kind { Sent, Reply, Woke } kind;
    int64_t at;     // monotonic microseconds
    size_t count;   // requests sent (Sent only)
};

struct WaitCase {
    const char* name;
    std::vector<Step> steps;
    int64_t now;
    int64_t timerWait;
    // A minMessages of 1 with micros equal to timerWait is the result when no reply is held for;
    // micros of -1 means no limit.
    ReplyWait::Wait expected;
};

// The bound runs from the first request of a round: sent at 1000 and asked again at 4000, 3000 of
// it is used up, while the counts add up to 2 + 1 = 3.
const WaitCase WAIT_CASES[] = {
    {"nothing awaited waits for the timers alone", {}, 1000, 700000, {1, 700000}},
    {"nothing awaited and no timer waits without limit", {}, 1000, -1, {1, -1}},
    {"five requests wait for five messages within the bound",
     {{Step::Sent, 1000, 5}}, 1000, 990000, {5, REPLY_HOLD_MAX_MICROS}},
    {"replies that came lower the count and the bound runs on",
     {{Step::Sent, 1000, 5}, {Step::Reply, 1500, 0}, {Step::Reply, 1600, 0}, {Step::Woke, 1700, 0}}, 1700, 990000,
     {3, REPLY_HOLD_MAX_MICROS - 700}},
    {"a timer due before the bound shortens the wait", {{Step::Sent, 1000, 2}}, 1000, 3000, {2, 3000}},
    {"past the bound the late replies are not waited for",
     {{Step::Sent, 1000, 5}, {Step::Reply, 1500, 0}, {Step::Woke, 1000 + REPLY_HOLD_MAX_MICROS, 0}},
     1000 + REPLY_HOLD_MAX_MICROS, 980000, {1, 980000}},
    {"a second pass keeps the first pass's bound",
     {{Step::Sent, 1000, 2}, {Step::Sent, 4000, 1}}, 4000, 990000, {3, REPLY_HOLD_MAX_MICROS - 3000}},
    {"all replies in ends the wait for replies",
     {{Step::Sent, 1000, 2}, {Step::Reply, 1200, 0}, {Step::Reply, 1300, 0}}, 1300, 990000, {1, 990000}},
    {"a pass that sent nothing sets no bound", {{Step::Sent, 1000, 0}}, 1000, 990000, {1, 990000}},
};

class ReplyWaitTable : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ReplyWaitTable, WaitsForTheRoundButNeverPastTheBound) {
    const WaitCase& c = GetParam();
    ReplyWait wait;
    for (const Step& s : c.steps) {
        if (s.kind == Step::Sent) wait.requestsSent(s.at, s.count);
        // replyCame() takes no time, so the at of a Reply step has no effect on the result.
        if (s.kind == Step::Reply) wait.replyCame();
        if (s.kind == Step::Woke) wait.wokeAt(s.at);
    }
    const ReplyWait::Wait got = wait.next(c.now, c.timerWait);
    EXPECT_EQ(got.minMessages, c.expected.minMessages);
    EXPECT_EQ(got.micros, c.expected.micros);
    // Whatever came after the first request of the round is exported within the bound.
    if (got.minMessages > 1) {
        // A count of 1 is left out because the timer wait returned with it may exceed the bound,
        // as in the rows expecting 990000.
        EXPECT_LE(got.micros, REPLY_HOLD_MAX_MICROS);
    }
}

INSTANTIATE_TEST_SUITE_P(Rounds, ReplyWaitTable, ::testing::ValuesIn(WAIT_CASES),
                         [](const ::testing::TestParamInfo<WaitCase>& param) {
                             // googletest allows only letters, digits and underscores in these
                             // names, and the row names are sentences with spaces.
                             return testsupport::caseName(param.param.name);
                         });

// A sensor that never answers costs the controller no extra wake-ups after the bound.
TEST(ReplyWait, AHungSensorIsWaitedForOnlyUntilTheBound) {
    ReplyWait wait;
    int64_t now = 0;
    for (int round = 0; round < 5; ++round, now += 1000000) {
        wait.requestsSent(now, 1);
        EXPECT_LE(wait.next(now, 1000000).micros, REPLY_HOLD_MAX_MICROS);
        // Waking exactly on the bound already counts as past it, so the following wait must be the
        // whole remainder of the second.
        wait.wokeAt(now + REPLY_HOLD_MAX_MICROS);
        EXPECT_EQ(wait.next(now + REPLY_HOLD_MAX_MICROS, 1000000 - REPLY_HOLD_MAX_MICROS).micros,
                  1000000 - REPLY_HOLD_MAX_MICROS);
    }
}

}  // namespace
