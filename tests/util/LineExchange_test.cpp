// The shared exchange's watch policy against a small scripted proxy: a
// healthy proxy is never watched for a time nor restarted, whatever its
// answer times; the first catch starts a fresh proxy at once (the gate's
// clock stands still here) and watches it for the lateness the proof showed
// until an episode of replies in step lets the watch fade, with one line for
// the first catch and one that counts the rest; a long-lived proxy that ends
// right after a reply has that reply dropped, one that answers once and ends
// keeps it; a proxy that ended unasked after serving, before a request or
// while one waits, is watched; one killed by a signal is only restarted.
#include "util/LineExchange.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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
// reading on), "slowfirst" (its first answer after 0.2 s), "orphan" (answers,
// then ends, leaving a child of its own that holds its pipes). With the file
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
    orphan) sleep 30 & exit 0 ;;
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

TEST_P(LineExchangeTest, TheFirstCatchRestartsAtOnceAndWatchesUntilTheEpisodeFades) {
    exchange->setFadeTime(4s);
    EXPECT_EQ(ask("a"), "reply a 1");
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
    const auto lastCatch = std::chrono::steady_clock::now();
    EXPECT_EQ(log.countContaining(LogNameSpace::esError, "its replies were out of step"), 1u) << "later catches of the episode are counted";
    for (std::size_t i = 0; i < LineExchange::FADE_REPLIES; ++i) ask("a");
    ASSERT_LT(std::chrono::steady_clock::now() - lastCatch, 4s) << "a machine too slow for this case";
    EXPECT_TRUE(exchange->watching()) << "not yet: good replies, but within the fade time";
    std::this_thread::sleep_until(lastCatch + 4s);
    ask("a");
    EXPECT_FALSE(exchange->watching()) << "the price fades when no proof recurs";
    EXPECT_TRUE(log.contains(LogNameSpace::esInfo, "replies are no longer watched; it was caught out of step 1 more"));
}

// A fresh proxy's first reply follows no request of its own before it, so it
// is no late block: it stands, and what trails it still proves the proxy out
// of step.
TEST_P(LineExchangeTest, AFreshProxysFirstReplyStandsWhateverTrailsIt) {
    EXPECT_EQ(ask("junk"), "reply junk 1");
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "proxy wrote more right after its reply to the request junk"));
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
    EXPECT_TRUE(exchange->watching());
}

// The price is the lateness a proof showed: a late block taken for the next
// request's reply, shown by the true reply after it, came as late as the
// exchange it was taken in lasted, and a trailing block found before a
// request after a pause is dated by the pipe's watch; the next one is caught
// in the watch and no wrong reply goes through. A pause between rounds, as
// between polls, ends the chain of replies one block behind.
TEST_P(LineExchangeTest, AfterAProofAsLateABlockIsCaught) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::this_thread::sleep_for(150ms);
        const bool caught = log.contains(LogNameSpace::esError, "out of step");
        const std::string first = ask("late");
        const std::string next = ask("a");
        if (caught) {
            EXPECT_EQ(first.rfind("reply a", 0), std::string::npos) << "a late block taken after a proof";
            EXPECT_EQ(next.rfind("reply late", 0), std::string::npos) << "a late block taken after a proof";
        }
    }
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "out of step"));
    EXPECT_GE(exchange->watchTime(), 50ms);
    EXPECT_LE(exchange->watchTime(), LineExchange::MAX_WATCH);
}

// Slow answers prove nothing: they size no watch, and a watched proxy keeps
// the watch its proof set, not its answer times.
TEST_P(LineExchangeTest, AnAnswerTimeSizesNoWatch) {
    EXPECT_EQ(ask("slowfirst"), "reply slowfirst 1");
    for (int i = 0; i < 3; ++i) ask("a");
    EXPECT_FALSE(exchange->watching());
    exchange->watchAlways();
    std::remove(dir.file("proxy.slow").c_str());  // slow once more
    EXPECT_EQ(ask("slowfirst"), "reply slowfirst 5");
    for (int i = 0; i < 3; ++i) ask("a");
    EXPECT_EQ(exchange->watchTime(), std::chrono::duration_cast<LineExchange::Clock::duration>(LineExchange::REPLY_SETTLE));
    EXPECT_TRUE(log.lines().empty());
}

TEST_P(LineExchangeTest, ALongLivedProxyEndingRightAfterAReplyHasItDropped) {
    exchange->watchAlways();
    exchange->setSettle(300ms);  // long beside a loaded machine's exit of a shell
    EXPECT_EQ(ask("a"), "reply a 1");
    Outcome outcome;
    EXPECT_EQ(ask("bye", &outcome), "");
    EXPECT_EQ(outcome, Outcome::Dropped);
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "proxy ended its output right after its reply to the request bye"))
        << (log.lines().empty() ? "" : log.lines().back().text);
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
}

TEST_P(LineExchangeTest, AProxyThatAnswersOnceAndEndsKeepsItsReply) {
    exchange->watchAlways();
    ASSERT_TRUE(dir.write("proxy.once", ""));
    exchange->stop();
    ASSERT_TRUE(exchange->startReported());
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_EQ(ask("a"), "") << "it ended by itself: started again past the gate, whose clock stands still here";
    EXPECT_EQ(log.countContaining(LogNameSpace::esWarning, "right after its reply to the request a; it is started again"),
              1u)
        << "once, not once a reply";
    EXPECT_FALSE(log.contains(LogNameSpace::esError, "out of step"));
}

// Watched for a long episode: a proxy that does this once in a hundred
// replies would have its next late block taken after a watch that faded.
TEST_P(LineExchangeTest, AProxyThatEndedUnaskedAfterServingIsWatched) {
    EXPECT_EQ(ask("a"), "reply a 1");
    const pid_t served = pid();
    EXPECT_EQ(ask("byelater"), "reply byelater 2") << "not watched: the end is not there yet";
    ASSERT_FALSE(exchange->watching());
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(served); }));
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
    EXPECT_TRUE(exchange->watching());
    EXPECT_TRUE(
        log.contains(LogNameSpace::esWarning, "proxy ended its output after its reply to the request byelater"));
    if (!GetParam()) {
        EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "request byelater (exit status 0)"));
    }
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
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "while the request b waited; it is started again"));
    if (!GetParam()) {
        EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "proxy ended (exit status 0) while"));
    }
    EXPECT_EQ(ask("a"), "") << "it ended by itself: started again past the gate, whose clock stands still here";
}

// A proxy killed by a signal did not choose its moment: its end proves
// nothing. It is told as the pidfd shows, once per outage, and started again
// at once. Where SIGCHLD is ignored the system takes the status first, and an
// end whose cause is not known is taken as the proof it may be.
TEST_P(LineExchangeTest, AProxyKilledByASignalIsOnlyRestarted) {
    if (GetParam()) GTEST_SKIP() << "the status of a reaped child is not known";
    for (int kill = 0; kill < 2; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        EXPECT_EQ(ask("a"), "reply a 1");
        EXPECT_EQ(ask("a"), "reply a 2");
        const pid_t served = pid();
        ASSERT_EQ(::kill(served, SIGKILL), 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(served); }));
    }
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_FALSE(exchange->watching());
    EXPECT_FALSE(log.contains(LogNameSpace::esError, "out of step"));
    EXPECT_EQ(log.countContaining(LogNameSpace::esWarning,
                                  "proxy ended (signal 9 (Killed)) after its reply to the request a; it is started again"),
              2u)
        << "once per outage";
}

// However a proxy ends, the exchange that meets its end leaves no zombie and
// no process of its group behind, with SIGCHLD at its default or ignored.
TEST_P(LineExchangeTest, AProxyThatEndsAtAnyMomentIsReaped) {
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"exit between requests", [&] { ask("byelater"); std::this_thread::sleep_for(300ms); }},
        {"killed between requests", [&] { ::kill(pid(), SIGKILL); std::this_thread::sleep_for(100ms); }},
        {"exit while a request waits", [&] { ask("byeslowly"); ask("b"); }},
        {"exit leaving a child on its pipes", [&] { ask("orphan"); std::this_thread::sleep_for(100ms); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exchange->stop();
        ASSERT_TRUE(exchange->startReported());
        ask("a");
        const pid_t ending = pid();
        ASSERT_GT(ending, 0);
        c.end();
        ask("a");
        EXPECT_TRUE(testsupport::waitUntil([&] { return ::kill(ending, 0) != 0 && errno == ESRCH; }))
            << "the proxy was left a zombie";
        EXPECT_TRUE(testsupport::waitUntil([&] { return ::kill(-ending, 0) != 0 && errno == ESRCH; }))
            << "a process of its group was left";
    }
}

INSTANTIATE_TEST_SUITE_P(ChildSignal, LineExchangeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "SigchldIgnored" : "SigchldDefault");
                         });

}  // namespace
