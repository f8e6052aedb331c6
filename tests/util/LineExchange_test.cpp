// The shared exchange's watch policy against a small scripted proxy: a
// healthy proxy is never watched for a time nor restarted; the first catch
// starts a fresh proxy at once (the gate's clock stands still here) and
// watches it for the daemon's life, sized by the longest answer of a long
// window over every request, a life's first answer left out; a long-lived
// proxy that ends right after a reply has that reply dropped, one that
// answers once and ends keeps it; a proxy that ended unasked after serving,
// before a request or while one waits, is watched for life.
#include "util/LineExchange.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/ProcessProbe.h"
#include "support/SignalAction.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/fake/CapturingLogger.h"

namespace {

using namespace std::chrono_literals;
using Outcome = LineExchange::Outcome;

// Answers "<word>" with "reply <word> <n>" and "end", n counting the requests
// of this process. Words: "late" (a second block 50 ms later), "junk" (a line
// after the end line, in the same write), "bye" (answers, then ends), "byelater" (answers, then
// ends 0.1 s later), "byeslowly" (answers, then ends 0.5 s later without
// reading on), "slowfirst" (its first answer after 0.2 s). With the file
// proxy.once beside it, it ends after its first answer.
const char* const kProxy = R"(#!/bin/sh
n=0
while read -r word; do
  n=$((n + 1))
  [ "$word" = slowfirst ] && [ ! -e "$0.slow" ] && : > "$0.slow" && sleep 0.2
  # "junk": a line after the end line, in the same write.
  if [ "$word" = junk ]; then printf 'reply %s %s\nend\nstray\n' "$word" "$n"; else printf 'reply %s %s\nend\n' "$word" "$n"; fi
  case "$word" in
    late) sleep 0.05; printf 'reply %s %s\nend\n' "$word" "$n" ;;
    bye) exit 0 ;;
    byelater) sleep 0.1; exit 0 ;;
    byeslowly) sleep 0.5; exit 0 ;;
  esac
  [ -e "$0.once" ] && exit 0
done
)";

// Each case runs with SIGCHLD at its default action, as the daemon runs, and
// ignored, where the system reaps every child at once.
class LineExchangeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        if (GetParam()) {
            childSignal = std::make_unique<testsupport::SignalAction>(SIGCHLD, SIG_IGN);
            ASSERT_TRUE(childSignal->ok());
        }
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(dir.write("proxy", kProxy));
        ASSERT_EQ(chmod(dir.file("proxy").c_str(), 0755), 0);
        // The gate's clock never moves: only a restart at once can follow a stop.
        exchange = std::make_unique<LineExchange>(log, "proxy", LineExchange::Program({dir.file("proxy")}),
                                                  RestartGate(2s, [] { return RestartGate::Clock::time_point(1000s); }));
        ASSERT_TRUE(exchange->startReported());
    }
    // One exchange; the reply's first line, or "" when there is none.
    std::string ask(const std::string& word, Outcome* outcome = nullptr) {
        std::string first;
        LineExchange::Rules rules;
        rules.onLine = [&](std::string& line, bool) {
            if (line == "end") return LineExchange::Verdict::Complete;
            if (first.empty()) first = line;
            return LineExchange::Verdict::More;
        };
        rules.timeLimit = 5s;
        const LineExchange::Result result = exchange->exchange(word, rules);
        if (outcome != nullptr) *outcome = result.outcome;
        return result.outcome == Outcome::Reply ? first : "";
    }
    pid_t pid() { return exchange->process() ? exchange->process()->pid() : 0; }

    std::unique_ptr<testsupport::SignalAction> childSignal;
    testsupport::TempDir dir{"kelvo-line-exchange"};
    CapturingLogger log;
    std::unique_ptr<LineExchange> exchange;
};

TEST_P(LineExchangeTest, AHealthyProxyIsNeitherWatchedNorRestarted) {
    const pid_t first = pid();
    for (int i = 1; i <= 20; ++i) EXPECT_EQ(ask("a"), "reply a " + std::to_string(i));
    EXPECT_FALSE(exchange->watching());
    EXPECT_EQ(pid(), first);
    EXPECT_TRUE(log.lines().empty());
}

TEST_P(LineExchangeTest, TheFirstCatchRestartsAtOnceAndWatchesForLife) {
    EXPECT_EQ(ask("junk"), "") << "a line after the end line";
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "proxy wrote more right after its reply to the request junk"));
    EXPECT_EQ(ask("a"), "reply a 1") << "a fresh proxy at once, though the gate holds";
    EXPECT_TRUE(exchange->watching());
    // A late block is never the next request's reply: seen before the next
    // request, or in the watch after it, the proxy is started afresh.
    ask("late");
    const pid_t late = pid();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ask("a").rfind("reply late", 0), std::string::npos);
    EXPECT_NE(pid(), late);
    for (int i = 0; i < 100; ++i) ask("a");
    EXPECT_TRUE(exchange->watching()) << "for life, restarts and good replies included";
}

// A request answered slowly now and then keeps the long watch between its
// slow answers, rather than one that fades within a few fast ones, and so do
// the other requests: the next slow exchange may be theirs.
TEST_P(LineExchangeTest, TheWatchKeepsTheLongestAnswerOfALongWindowForEveryRequest) {
    exchange->watchAlways();
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_EQ(ask("slowfirst"), "reply slowfirst 2");
    for (int i = 0; i < 12; ++i) ask("slowfirst");
    EXPECT_GE(exchange->watchTime(), std::chrono::milliseconds(270));
    for (int i = 0; i < 12; ++i) ask("other");
    EXPECT_GE(exchange->watchTime(), std::chrono::milliseconds(270));
}

// The wait for a fresh proxy's first answer holds its start, which is no
// answer time: it would lengthen every watch after a restart.
TEST_P(LineExchangeTest, AProxysStartIsNoAnswerTime) {
    exchange->watchAlways();
    EXPECT_EQ(ask("slowfirst"), "reply slowfirst 1");
    for (int i = 0; i < 3; ++i) ask("a");
    EXPECT_LT(exchange->watchTime(), LineExchange::REPLY_SETTLE + LineExchange::SETTLE_MAX_EXTRA);
}

TEST_P(LineExchangeTest, ALongLivedProxyEndingRightAfterAReplyHasItDropped) {
    exchange->watchAlways();
    exchange->setSettle(300ms);  // long beside a loaded machine's exit of a shell
    EXPECT_EQ(ask("a"), "reply a 1");
    Outcome outcome;
    EXPECT_EQ(ask("bye", &outcome), "");
    EXPECT_EQ(outcome, Outcome::Dropped);
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "proxy ended its output right after its reply to the request bye"));
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
}

TEST_P(LineExchangeTest, AProxyThatAnswersOnceAndEndsKeepsItsReply) {
    exchange->watchAlways();
    ASSERT_TRUE(dir.write("proxy.once", ""));
    exchange->stop();
    ASSERT_TRUE(exchange->startReported());
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_TRUE(log.lines().empty());
}

// Watched for good: a proxy that does this once in a hundred replies would
// have its next late block taken after a watch that faded.
TEST_P(LineExchangeTest, AProxyThatEndedUnaskedAfterServingIsWatchedForLife) {
    EXPECT_EQ(ask("a"), "reply a 1");
    const pid_t served = pid();
    EXPECT_EQ(ask("byelater"), "reply byelater 2") << "not watched: the end is not there yet";
    ASSERT_FALSE(exchange->watching());
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(served); }));
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
    EXPECT_TRUE(exchange->watching());
    EXPECT_TRUE(
        log.contains(LogNameSpace::esWarning, "proxy ended its output after its reply to the request byelater"));
    for (int i = 0; i < 70; ++i) ask("a");
    EXPECT_TRUE(exchange->watching());
}

// The reply before the waiting request may have been a late block: the same
// proof as an end found before the request.
TEST_P(LineExchangeTest, AnEndWhileARequestWaitsAfterServingIsCaught) {
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_EQ(ask("byeslowly"), "reply byeslowly 2");
    Outcome outcome;
    EXPECT_EQ(ask("b", &outcome), "") << "it ends without reading b";
    EXPECT_EQ(outcome, Outcome::Dropped);
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "proxy ended its output while the request b waited, after "
                                                      "its reply to the request byeslowly"));
    EXPECT_TRUE(exchange->watching());
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
}

// A proxy that answers once and ends is no proof, whenever its end comes.
TEST_P(LineExchangeTest, AnEndWhileARequestWaitsAfterOneAnswerIsACut) {
    EXPECT_EQ(ask("byeslowly"), "reply byeslowly 1");
    Outcome outcome;
    EXPECT_EQ(ask("b", &outcome), "");
    EXPECT_EQ(outcome, Outcome::Cut);
    EXPECT_FALSE(exchange->watching());
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(ChildSignal, LineExchangeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "SigchldIgnored" : "SigchldDefault");
                         });

}  // namespace
