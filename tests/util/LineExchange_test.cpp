// The shared exchange's rule against a small scripted proxy: a healthy proxy
// is never caught nor restarted, whatever its answer times; a proof starts a
// fresh proxy at once (the gate's clock stands still here) and opens an
// episode in which every reply's end, a fresh proxy's first included, is
// watched for the lateness the proofs showed, until replies in step let it
// fade, with one line for the first catch and lines that count the rest; a
// long-lived proxy that ends right after a reply has that reply dropped, one
// that answers once and ends keeps it; one killed by a signal is only
// restarted, one that crashes is an end like an exit.
#include "util/LineExchange.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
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
using Clock = LineExchange::Clock;

// Answers "<word>" with "reply <word> <n>" and "end", n counting the requests
// of this process, and keeps its last reply in proxy.last (over its lives, as
// a service behind a proxy would). Words: "late40" and "late200" (a copy of
// the reply 40 or 200 ms later), "strayafter" (a whole stray block 100 ms
// after the reply), "junk" (a line after the end line, in the same write), "junkslow"
// (the same after 0.3 s), "staleslow" (the last reply of any life at once, its
// own 0.2 s later), "bye" (answers, then ends), "byelater" (answers, then ends
// 0.1 s later), "byeslowly" (answers, then ends 0.5 s later without reading
// on), "crash" (answers, then dies of a fault of its own), "slowfirst" (its
// first answer after 0.2 s), "orphan" (answers, then ends, leaving a child of
// its own that holds its pipes), "copylater" (a copy of its reply 0.1 s
// later, named "copy"). With the file proxy.stalefirst beside it, a life's
// first reply comes 0.2 s after the last reply of any life; with proxy.once,
// it ends after its first answer.
const char* const kProxy = R"(#!/bin/sh
n=0
while read -r word; do
  n=$((n + 1))
  reply=$(printf 'reply %s %s\nend' "$word" "$n")
  [ "$word" = slowfirst ] && [ ! -e "$0.slow" ] && : > "$0.slow" && sleep 0.2
  [ $n = 1 ] && [ -e "$0.stalefirst" ] && [ -e "$0.last" ] && cat "$0.last" && sleep 0.2
  case "$word" in
    junk) printf '%s\nstray\n' "$reply" ;;
    junkslow) sleep 0.3; printf '%s\nstray\n' "$reply" ;;
    staleslow) [ -e "$0.last" ] && cat "$0.last"; sleep 0.2; printf '%s\n' "$reply" ;;
    *) printf '%s\n' "$reply" ;;
  esac
  printf '%s\n' "$reply" > "$0.last"
  case "$word" in
    late40) sleep 0.04; printf '%s\n' "$reply" ;;
    late200) sleep 0.2; printf '%s\n' "$reply" ;;
    strayafter) sleep 0.1; printf 'stray\nend\n' ;;
    bye) exit 0 ;;
    orphan) sleep 30 & exit 0 ;;
    byelater) sleep 0.1; exit 0 ;;
    byeslowly) sleep 0.5; exit 0 ;;
    crash) kill -SEGV $$ ;;
    copylater) sleep 0.1; printf 'copy %s\nend\n' "$word" ;;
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
        makeExchange(LineExchange::Program({dir.file("proxy")}));
    }
    // The gate's clock never moves: only a restart at once can follow a stop.
    // The episodes go by a clock of the test's.
    void makeExchange(LineExchange::Program program) {
        program.terminator = [](std::string_view line) { return line == "end"; };
        exchange = std::make_unique<LineExchange>(log, "proxy", std::move(program),
                                                  RestartGate(2s, [] { return RestartGate::Clock::time_point(1000s); }));
        exchange->setEpisodeClock([this] { return modelNow; });
        ASSERT_TRUE(exchange->startReported());
    }
    // One exchange; the reply's first line, or "" when there is none.
    // With askAgain, a fresh proxy's first reply in an episode is asked once more.
    std::string ask(const std::string& word, Outcome* outcome = nullptr, bool askAgain = false) {
        std::string first;
        LineExchange::Rules rules;
        rules.onLine = [&](std::string& line, bool) {
            if (line == "end") return LineExchange::Verdict::Complete;
            if (first.empty()) first = line;
            return LineExchange::Verdict::More;
        };
        rules.timeLimit = 5s;
        if (askAgain) rules.onAskAgain = [&] { first.clear(); };
        const LineExchange::Result result = exchange->exchange(word, rules);
        if (outcome != nullptr) *outcome = result.outcome;
        return result.outcome == Outcome::Reply ? first : "";
    }
    pid_t pid() { return exchange->process() ? exchange->process()->pid() : 0; }
    bool caughtLine() const { return log.contains(LogNameSpace::esError, "out of step"); }

    std::unique_ptr<testsupport::SignalAction> childSignal;
    testsupport::TempDir dir{"kelvo-line-exchange"};
    CapturingLogger log;
    Clock::time_point modelNow{1000s};
    std::unique_ptr<LineExchange> exchange;
};

TEST_P(LineExchangeTest, AHealthyProxyIsNeitherCaughtNorRestartedWhateverItsAnswerTimes) {
    const pid_t first = pid();
    EXPECT_EQ(ask("slowfirst"), "reply slowfirst 1");
    for (int i = 2; i <= 20; ++i) EXPECT_EQ(ask("a"), "reply a " + std::to_string(i));
    EXPECT_FALSE(exchange->caught());
    EXPECT_EQ(exchange->watchTime("a"), Clock::duration::zero());
    EXPECT_EQ(pid(), first);
    EXPECT_TRUE(log.lines().empty());
}

// A proof restarts the proxy at once (the gate, whose clock stands still,
// is not asked) and watches its replies until the episode fades, once its
// time has passed and enough replies came in step, with a line that counts
// the catches after the first.
TEST_P(LineExchangeTest, AProofWatchesTheProxyUntilTheEpisodeFades) {
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_EQ(ask("junk"), "") << "a line after the end line";
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "proxy wrote more right after its reply to the request junk"));
    EXPECT_TRUE(exchange->caught());
    EXPECT_EQ(ask("a"), "reply a 1") << "a fresh proxy at once";
    EXPECT_EQ(ask("a"), "reply a 2") << "kept while it stays in step";
    EXPECT_GE(exchange->watchTime("a"), std::chrono::duration_cast<Clock::duration>(LineExchange::REPLY_SETTLE));
    EXPECT_EQ(ask("junk"), "") << "caught again";
    EXPECT_EQ(ask("junk"), "") << "a fresh proxy's first reply is watched too";
    EXPECT_EQ(log.countContaining(LogNameSpace::esError, "its replies were out of step"), 1u)
        << "later catches of the episode are counted";
    exchange->setFadeTime(4s);  // the next episode's; this one's is the default
    for (std::size_t i = 0; i < LineExchange::FADE_REPLIES; ++i) ask("a");
    EXPECT_TRUE(exchange->caught()) << "not yet: replies in step, but within the fade time";
    modelNow += LineExchange::FADE_TIME;
    ask("a");
    EXPECT_FALSE(exchange->caught()) << "the price fades when no proof recurs";
    EXPECT_EQ(exchange->watchTime("a"), Clock::duration::zero());
    EXPECT_TRUE(log.contains(LogNameSpace::esInfo, "replies are no longer watched; it was caught out of step 2 more"));
}

// The price is the lateness the proof showed, not more: a copy 200 ms after
// a reply, taken for the next request's reply (sent back to back) and shown
// by the true reply after it, found after a pause, sets a watch of about
// 300 ms, in which every later copy, 200 or 40 ms late, is caught, so none is
// taken for a reply; proofs of the same lateness do not raise it (the
// margins are wide for a loaded machine).
TEST_P(LineExchangeTest, AProofCostsTheLatenessItShowedAndNoMore) {
    int copiesTaken = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool caughtBefore = exchange->caught();
        const std::string late = round % 2 == 0 ? "late200" : "late40";
        ask("a");
        ask(late);
        const std::string next = ask("b");
        std::this_thread::sleep_for(300ms);  // a pause between rounds, as between polls
        if (caughtBefore) copiesTaken += next.rfind("reply " + late, 0) == 0;
    }
    ASSERT_TRUE(caughtLine());
    EXPECT_EQ(copiesTaken, 0) << "a copy taken for a reply after the first catch";
    EXPECT_GE(exchange->watchTime("a"), 300ms);
    EXPECT_LT(exchange->watchTime("a"), 1000ms) << "repeated proofs of the same lateness raised the price";
}

// An answer time proves nothing: a stray line in the same write as a slow
// answer came with it, so the least watch is its price.
TEST_P(LineExchangeTest, AnAnswerTimeSizesNoWatch) {
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_EQ(ask("junkslow"), "");
    ASSERT_TRUE(exchange->caught());
    EXPECT_EQ(exchange->watchTime("a"), std::chrono::duration_cast<Clock::duration>(LineExchange::REPLY_SETTLE));
}

// A stale copy taken for a reply, and its true reply taken for the next
// request's, are a chain one block behind; the reply trailing the chain
// proves it, and the price is the chain's lateness, so the next stale copy
// is caught in the watch. After a pause the true reply comes before the
// next request, dated by the pipe's watch: the same price.
TEST_P(LineExchangeTest, AChainOneBlockBehindIsPricedByItsLateness) {
    for (const auto pause : {0ms, 400ms}) {
        SCOPED_TRACE("pause " + std::to_string(pause.count()) + " ms");
        exchange->stop();
        makeExchange(LineExchange::Program({dir.file("proxy")}));
        int wrongAfterProof = 0;
        for (int round = 0; round < 6; ++round) {
            const bool caughtBefore = exchange->caught();
            ask("a");
            const std::string stale = ask("staleslow");
            std::this_thread::sleep_for(pause);
            const std::string next = ask("b");
            std::this_thread::sleep_for(300ms);
            if (!caughtBefore) continue;
            wrongAfterProof += stale.rfind("reply staleslow", 0) == std::string::npos && !stale.empty();
            wrongAfterProof += next.rfind("reply b", 0) == std::string::npos && !next.empty();
        }
        EXPECT_TRUE(caughtLine());
        EXPECT_EQ(wrongAfterProof, 0);
        EXPECT_GE(exchange->watchTime("staleslow"), 200ms);
    }
}

// The service behind a proxy may keep its last answer over the proxy's
// lives: after a catch priced at the least watch, a fresh proxy's first reply
// is that stale answer, its own 0.2 s later. Asked once more where the client
// allows it, the stale answer is never taken; a healthy fresh proxy's second
// reply is.
TEST_P(LineExchangeTest, AFreshProxysFirstReplyIsAskedAgainWhereAskingTwiceIsHarmless) {
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_EQ(ask("junk"), "");
    ASSERT_EQ(exchange->watchTime("a"), std::chrono::duration_cast<Clock::duration>(LineExchange::REPLY_SETTLE));
    EXPECT_EQ(ask("a", nullptr, true), "reply a 2") << "the fresh proxy's first reply was asked again";
    ASSERT_TRUE(dir.write("proxy.stalefirst", ""));
    for (int i = 0; i < 3; ++i) {
        exchange->stop();
        const std::string reply = ask("b", nullptr, true);
        EXPECT_EQ(reply.find("reply a"), std::string::npos) << "a stale answer of an earlier life was taken";
    }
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
    EXPECT_FALSE(caughtLine());
}

// Caught for a long episode: a proxy that does this once in a hundred
// replies would have its next late block taken after an episode that faded.
TEST_P(LineExchangeTest, AProxyThatEndedUnaskedAfterServingIsCaught) {
    EXPECT_EQ(ask("a"), "reply a 1");
    const pid_t served = pid();
    EXPECT_EQ(ask("byelater"), "reply byelater 2") << "not watched: the end is not there yet";
    ASSERT_FALSE(exchange->caught());
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(served); }));
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
    EXPECT_TRUE(exchange->caught());
    EXPECT_TRUE(
        log.contains(LogNameSpace::esWarning, "proxy ended its output after its reply to the request byelater"));
    if (!GetParam()) {
        EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "request byelater (exit status 0)"));
    }
    // Proven by its end, it keeps serving a life's requests, watched.
    for (int i = 2; i < 70; ++i) EXPECT_EQ(ask("a"), "reply a " + std::to_string(i));
    EXPECT_TRUE(exchange->caught()) << "within the fade time";
    EXPECT_GE(exchange->watchTime("a"), std::chrono::duration_cast<Clock::duration>(LineExchange::REPLY_SETTLE));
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
    EXPECT_TRUE(exchange->caught());
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
}

// A proxy that answers once and ends is no proof, whenever its end comes.
TEST_P(LineExchangeTest, AnEndWhileARequestWaitsAfterOneAnswerIsACut) {
    EXPECT_EQ(ask("byeslowly"), "reply byeslowly 1");
    Outcome outcome;
    EXPECT_EQ(ask("b", &outcome), "");
    EXPECT_EQ(outcome, Outcome::Cut);
    EXPECT_FALSE(exchange->caught());
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "while the request b waited; it is started again"));
    if (!GetParam()) {
        EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "proxy ended (exit status 0) while"));
    }
    EXPECT_EQ(ask("a"), "") << "it ended by itself: started again past the gate, whose clock stands still here";
}

// A fault of its own is no kill from outside: a long-lived proxy that
// crashes right after a reply may have left a late block, as one that exits.
TEST_P(LineExchangeTest, ACrashIsAnEndLikeAnExit) {
    EXPECT_EQ(ask("a"), "reply a 1");
    const pid_t crashing = pid();
    ask("crash");  // its reply is dropped when the end is there at once
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(crashing); }));
    EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
    EXPECT_TRUE(exchange->caught());
    EXPECT_TRUE(
        log.contains(LogNameSpace::esError, "proxy ended its output right after its reply to the request crash") ||
        log.contains(LogNameSpace::esWarning, "proxy ended its output after its reply to the request crash"));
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

// A proxy caught at every reply is told as any other: the catches after the
// first are counted hourly, and what is still uncounted when its client ends.
TEST_P(LineExchangeTest, EveryCatchIsTold) {
    for (int i = 0; i < 5; ++i) ask("junk");
    EXPECT_EQ(log.countContaining(LogNameSpace::esError, "its replies were out of step"), 1u);
    modelNow += LineExchange::CATCH_COUNT_EVERY;
    ask("junk");
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "proxy was caught out of step 4 more times in the last hour"));
    ask("junk");
    ask("junk");
    exchange.reset();
    EXPECT_TRUE(
        log.contains(LogNameSpace::esWarning, "proxy was caught out of step 3 more times up to its client's end"));
}

// Where replies name their request, a proof costs only the requests it
// concerns: the others keep their proxy, with the least watch; a late copy that comes
// while another request waits is that copy's request's proof, and the one
// waiting reads on for its own reply, from the same proxy.
TEST_P(LineExchangeTest, WhereRepliesNameTheirRequestALateCopyCostsOnlyItsOwn) {
    LineExchange::Program program({dir.file("proxy")});
    program.repliesNameRequest = true;
    program.endIsProof = false;
    // "reply <word> <n>" and "copy <word>" name <word>.
    program.replyName = [](std::string_view line) {
        if (line.rfind("reply ", 0) != 0 && line.rfind("copy ", 0) != 0) return std::string();
        const std::string_view words = line.substr(line.find(' ') + 1);
        return std::string(words.substr(0, words.find(' ')));
    };
    program.nameAnswers = [](std::string_view name, std::string_view request) { return name == request; };
    makeExchange(std::move(program));
    EXPECT_EQ(ask("copylater").rfind("reply copylater", 0), 0u);
    const pid_t before = pid();
    std::string first;
    std::string another;
    bool skipping = false;
    LineExchange::Rules rules;
    rules.another = &another;
    rules.onLine = [&](std::string& line, bool) {
        if (skipping) {
            skipping = line != "end";
            return LineExchange::Verdict::More;
        }
        if (line.rfind("copy ", 0) == 0) {
            another = line.substr(5);
            skipping = true;
            return LineExchange::Verdict::Another;
        }
        if (line == "end") return LineExchange::Verdict::Complete;
        if (first.empty()) first = line;
        return LineExchange::Verdict::More;
    };
    rules.timeLimit = 5s;
    EXPECT_EQ(exchange->exchange("b", rules).outcome, Outcome::Reply);
    EXPECT_EQ(first.rfind("reply b", 0), 0u) << first;
    EXPECT_EQ(pid(), before) << "the waiting request read on from the same proxy";
    EXPECT_EQ(ask("copylater"), "") << "watched now: its copy trails it in its watch";
    EXPECT_EQ(ask("b").rfind("reply b", 0), 0u);
    EXPECT_TRUE(exchange->caught("copylater"));
    EXPECT_FALSE(exchange->caught("b"));
    EXPECT_EQ(exchange->watchTime("b"), std::chrono::duration_cast<Clock::duration>(LineExchange::REPLY_SETTLE))
        << "a request no proof concerns gets the least watch only";
}

// Where replies name their request, a proof costs only the requests it
// concerns: the others keep their proxy, with the least watch.
TEST_P(LineExchangeTest, WhereRepliesNameTheirRequestAProofCostsOnlyItsOwn) {
    LineExchange::Program program({dir.file("proxy")});
    program.repliesNameRequest = true;
    program.endIsProof = false;
    makeExchange(std::move(program));
    for (int round = 0; round < 5; ++round) {
        ask("junk");
        EXPECT_EQ(ask("a").rfind("reply a", 0), 0u);
        const pid_t before = pid();
        EXPECT_EQ(ask("b").rfind("reply b", 0), 0u);
        EXPECT_EQ(pid(), before) << "a and b share one proxy";
    }
    EXPECT_TRUE(exchange->caught("junk"));
    EXPECT_FALSE(exchange->caught("a"));
    EXPECT_EQ(exchange->watchTime("a"), std::chrono::duration_cast<Clock::duration>(LineExchange::REPLY_SETTLE));
}

// A proxy that guards its own terminator pays a restart only: no watch and
// no line about one; its catches are told as any other's, once an episode.
TEST_P(LineExchangeTest, AProxyWithoutTimedWatchIsOnlyRestarted) {
    LineExchange::Program program({dir.file("proxy")});
    program.timedWatch = false;
    program.endIsProof = false;
    makeExchange(std::move(program));
    for (int i = 0; i < 3; ++i) {
        ask("junk");
        EXPECT_EQ(ask("a"), "reply a 1") << "started afresh at once";
        EXPECT_EQ(ask("a"), "reply a 2") << "and kept";
    }
    EXPECT_EQ(exchange->watchTime("a"), Clock::duration::zero());
    EXPECT_EQ(log.countContaining(LogNameSpace::esError, "its replies were out of step"), 1u);
    modelNow += LineExchange::CATCH_COUNT_EVERY;
    ask("junk");
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "proxy was caught out of step 2 more times in the last hour"));
    exchange.reset();
    EXPECT_FALSE(log.contains(LogNameSpace::esWarning, "watched"));
    EXPECT_FALSE(log.contains(LogNameSpace::esInfo, "watched"));
}

INSTANTIATE_TEST_SUITE_P(ChildSignal, LineExchangeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "SigchldIgnored" : "SigchldDefault");
                         });

// A proxy killed by a signal did not choose its moment: its end proves
// nothing. It is told as the pidfd shows, once per outage, and started again
// at once. (With SIGCHLD ignored the system takes the status first: an end
// whose cause is not known is taken as the proof it may be.)
class KilledProxyTest : public LineExchangeTest {};

TEST_P(KilledProxyTest, AProxyKilledByASignalIsOnlyRestarted) {
    for (int kill = 0; kill < 2; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        EXPECT_EQ(ask("a"), "reply a 1");
        EXPECT_EQ(ask("a"), "reply a 2");
        const pid_t served = pid();
        ASSERT_EQ(::kill(served, SIGKILL), 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(served); }));
    }
    EXPECT_EQ(ask("a"), "reply a 1");
    EXPECT_FALSE(exchange->caught());
    EXPECT_FALSE(caughtLine());
    EXPECT_EQ(log.countContaining(LogNameSpace::esWarning,
                                  "proxy ended (signal 9 (Killed)) after its reply to the request a; it is started again"),
              2u)
        << "once per outage";
}

INSTANTIATE_TEST_SUITE_P(ChildSignal, KilledProxyTest, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("SigchldDefault"); });

}  // namespace
