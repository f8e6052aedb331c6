#include "util/ChildProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/DescriptorLimit.h"
#include "support/SignalAction.h"
#include "support/WaitUntil.h"
#include "util/ChildReaper.h"
#include "util/IdleOutput.h"
#include "util/RestartGate.h"
#include "util/SharedClient.h"
#include "util/Spawn.h"

using namespace std::chrono_literals;
using Read = ChildProcess::ReadResult;
using Clock = ChildProcess::Clock;

namespace {

std::unique_ptr<ChildProcess> startShell(const std::string& script,
                                         ChildProcess::ErrorOutput err = ChildProcess::ErrorOutput::Inherit) {
    int startErrno = 0;
    return ChildProcess::start({"/bin/sh", "-c", script}, err, startErrno);
}

// Lines (or the result that ended them) until End or a failure, each read
// within a few seconds.
std::vector<std::string> readAll(ChildProcess& child, std::size_t maxLine = 1 << 20) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        std::string line;
        Read r = child.readLine(line, Clock::now() + 5s, maxLine);
        if (r == Read::Line) {
            lines.push_back(line);
            continue;
        }
        if (r != Read::End) lines.push_back("<result " + std::to_string(static_cast<int>(r)) + ">");
        break;
    }
    return lines;
}

std::size_t openDescriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

TEST(ChildProcess, RequestAndReplyLines) {
    auto child = startShell("while read -r line; do echo \"got $line\"; done");
    ASSERT_NE(child, nullptr);
    for (const char* request : {"first", "second: with a colon", ""}) {
        ASSERT_EQ(child->writeLine(request), ChildProcess::WriteResult::Ok);
        std::string line;
        ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 100), Read::Line);
        EXPECT_EQ(line, std::string("got ") + request);
    }
}

TEST(ChildProcess, LineWithALineBreakIsRefusedAndNothingIsSent) {
    auto child = startShell("while read -r line; do echo \"got $line\"; done");
    ASSERT_NE(child, nullptr);
    for (const char* request : {"two\nrequests", "carriage\rreturn", "\n"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(child->writeLine(request), ChildProcess::WriteResult::Refused);
    }
    ASSERT_EQ(child->writeLine("next"), ChildProcess::WriteResult::Ok);
    std::string line;
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 100), Read::Line);
    EXPECT_EQ(line, "got next");  // still in step
}

TEST(ChildProcess, BytesAfterALineStayForTheNextCallAndALastPartialLineComesBeforeEnd) {
    auto child = startShell("printf 'a\\nb\\n\\nc'");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(readAll(*child), (std::vector<std::string>{"a", "b", "", "c"}));
    std::string line;
    EXPECT_EQ(child->readLine(line, Clock::now() + 1s, 10), Read::End);  // and stays ended
}

TEST(ChildProcess, StandardErrorJoinedOrInherited) {
    auto joined = startShell("echo out; echo err >&2; echo out2", ChildProcess::ErrorOutput::Join);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(readAll(*joined), (std::vector<std::string>{"out", "err", "out2"}));
    auto inherited = startShell("echo out; echo err >/dev/null 2>&1; ls /proc/self/fd | wc -l");
    ASSERT_NE(inherited, nullptr);
    // The child holds standard input, output, error and the listing's own
    // descriptor: nothing of ours leaked.
    EXPECT_EQ(readAll(*inherited), (std::vector<std::string>{"out", "4"}));
}

TEST(ChildProcess, LongLineIsReturnedWholeAndTooLongBeyondTheCap) {
    auto child = startShell("head -c 300000 /dev/zero | tr '\\0' x; echo; echo short");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 300000), Read::Line);
    EXPECT_EQ(line, std::string(300000, 'x'));
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 300000), Read::Line);
    EXPECT_EQ(line, "short");

    auto tooLong = startShell("head -c 5000 /dev/zero | tr '\\0' x; echo");
    ASSERT_NE(tooLong, nullptr);
    EXPECT_EQ(tooLong->readLine(line, Clock::now() + 5s, 4999), Read::TooLong);
    auto endless = startShell("tr '\\0' x < /dev/zero");
    ASSERT_NE(endless, nullptr);
    EXPECT_EQ(endless->readLine(line, Clock::now() + 5s, 100000), Read::TooLong);
}

TEST(ChildProcess, DeadlinePassesWhenTheChildIsSilent) {
    auto child = startShell("sleep 30");
    ASSERT_NE(child, nullptr);
    std::string line;
    EXPECT_EQ(child->readLine(line, Clock::now() + 200ms, 100), Read::TimedOut);
}

TEST(ChildProcess, FailedStartsGiveTheReasonAndLeakNoDescriptor) {
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        int startErrno = 0;
        EXPECT_EQ(ChildProcess::start({"/nonexistent/proxy"}, ChildProcess::ErrorOutput::Inherit, startErrno),
                  nullptr);
        EXPECT_EQ(startErrno, ENOENT);
        // No search of PATH: a bare name is not found.
        EXPECT_EQ(ChildProcess::start({"sh"}, ChildProcess::ErrorOutput::Inherit, startErrno), nullptr);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ChildProcess, WriteToAChildThatHasGoneFailsWithoutSigpipe) {
    auto child = startShell("exit 0");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 10), Read::End);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !child->signal(0); }, 5s));
    // The default SIGPIPE action would end this test program.
    EXPECT_EQ(child->writeLine("anyone?"), ChildProcess::WriteResult::Failed);
    EXPECT_EQ(errno, EPIPE);
}

TEST(ChildProcess, SignalReachesTheChildAndCloseEndsAHungOne) {
    auto child = startShell("echo ready; exec sleep 30");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 10), Read::Line);
    EXPECT_TRUE(child->signal(SIGTERM));
    EXPECT_EQ(child->readLine(line, Clock::now() + 5s, 10), Read::End);

    // A child that ignores both the end of its input and SIGTERM, with a
    // helper of its own: closing kills the group instead of waiting.
    auto hung = startShell("trap '' TERM; sleep 60 & echo $!; wait");
    ASSERT_NE(hung, nullptr);
    ASSERT_EQ(hung->readLine(line, Clock::now() + 5s, 20), Read::Line);
    const pid_t helper = std::stoi(line);
    const pid_t pid = hung->pid();
    const std::size_t groupsBefore = RunningChildren::count();
    hung->close();
    EXPECT_TRUE(testsupport::waitUntil([&] { return gone(pid) && gone(helper); }, 5s));
    EXPECT_EQ(RunningChildren::count(), groupsBefore - 1);
    EXPECT_FALSE(hung->signal(SIGTERM));
}

TEST(ChildProcess, CloseKillsTheGroupAlsoWhenTheChildHasEnded) {
    // The child starts a command that hangs in its group, then exits or
    // crashes before the close: the command must not outlive it.
    const struct {
        const char* name;
        const char* script;
        int signal;  // sent to the child once the command runs, or 0
    } cases[] = {
        {"exited", "sleep 60 & echo $!; exit 0", 0},
        {"crashed", "sleep 60 & echo $!; exec sleep 60", SIGKILL},
    };
    // With SIGCHLD at its default action, as the daemon runs, and ignored,
    // where the system has reaped the child before the close.
    for (const bool ignored : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ignored ? ", SIGCHLD ignored" : ""));
            std::unique_ptr<testsupport::SignalAction> childSignal;
            if (ignored) childSignal = std::make_unique<testsupport::SignalAction>(SIGCHLD, SIG_IGN);
            auto child = startShell(c.script);
            ASSERT_NE(child, nullptr);
            std::string line;
            ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 20), Read::Line);
            const pid_t command = std::stoi(line);
            if (c.signal != 0) {
                ASSERT_TRUE(child->signal(c.signal));
            }
            ASSERT_TRUE(testsupport::waitUntil([&] { return !child->signal(0); }, 5s)) << "the child did not end";
            const pid_t pid = child->pid();
            child->close();
            EXPECT_TRUE(gone(pid)) << "left unreaped";
            EXPECT_TRUE(testsupport::waitUntil([&] { return gone(command); }, 5s)) << "the hung command was left";
            if (!gone(command)) kill(command, SIGKILL);
        }
    }
}

TEST(ChildProcess, WithoutAPidfdCloseStillKillsAndReapsTheChild) {
    std::unique_ptr<ChildProcess> child;
    {
        // Room for the four pipe ends only: the pidfd cannot be opened.
        testsupport::DescriptorLimit limit(4);
        ASSERT_TRUE(limit.ok());
        child = startShell("trap '' TERM; exec sleep 60");
    }
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->signal(0)) << "the child has a pidfd after all";
    const pid_t pid = child->pid();
    EXPECT_FALSE(gone(pid));
    child->close();
    EXPECT_TRUE(gone(pid)) << "left running or unreaped";
}

TEST(ChildProcess, UnaskedBytesAreDroppedAndAMarkerCutByTheEndIsToldApart) {
    auto child = startShell("printf 'one\\nrest\\nhalf'; sleep 0.3; printf 'way\\nlast'");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 100), Read::Line);
    EXPECT_TRUE(child->lineEndedInLineFeed());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !child->takeUnread(true).empty(); }, 5s));
    // "rest" went, the unfinished "half" stays for its line feed.
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 100), Read::Line);
    EXPECT_EQ(line, "halfway");
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 100), Read::Line);
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(child->lineEndedInLineFeed());
    EXPECT_EQ(child->takeUnread(false), "");
    EXPECT_EQ(child->readLine(line, Clock::now() + 5s, 100), Read::End);
}

TEST(RestartGate, StartsOnlyWhenTheClockIsMoreThanTheSpacingPastTheMark) {
    Clock::time_point fake = Clock::time_point(std::chrono::seconds(1000)) + 900ms;
    RestartGate gate(2s, [&] { return fake; });
    EXPECT_TRUE(gate.mayStart());  // never started
    gate.mark();                   // whole second 1000
    struct Step {
        std::chrono::milliseconds at;  // after second 1000
        bool may;
    };
    for (const Step& s : {Step{900ms, false}, Step{1999ms, false}, Step{2999ms, false}, Step{3000ms, true}}) {
        fake = Clock::time_point(std::chrono::seconds(1000)) + s.at;
        EXPECT_EQ(gate.mayStart(), s.may) << s.at.count();
    }
    gate.mark();  // whole second 1003
    EXPECT_FALSE(gate.mayStart());
}

namespace {

struct CountedClient {
    static std::atomic<int> alive;
    CountedClient() { ++alive; }
    ~CountedClient() { --alive; }
};
std::atomic<int> CountedClient::alive{0};

}  // namespace

TEST(SharedClient, LastReleaseDestroysForGoodAndASecondReleaseDoesNothing) {
    SharedClient<CountedClient> shared;
    CountedClient* a = shared.acquire();
    CountedClient* b = shared.acquire();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(CountedClient::alive, 1);
    shared.release(a);
    EXPECT_EQ(a, nullptr);
    shared.release(a);  // the same holder again: no effect
    EXPECT_EQ(shared.referenceCount(), 1);
    EXPECT_EQ(CountedClient::alive, 1);
    shared.release(b);
    EXPECT_EQ(CountedClient::alive, 0);
    EXPECT_EQ(shared.acquire(), nullptr);  // never made again
}

TEST(SharedClient, ConcurrentHoldersShareOneClient) {
    SharedClient<CountedClient> shared;
    CountedClient* keeper = shared.acquire();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CountedClient* c = shared.acquire();
                if (c != keeper) ++mismatches;
                shared.release(c);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(CountedClient::alive, 1);
    shared.release(keeper);
    EXPECT_EQ(CountedClient::alive, 0);
}

TEST(ChildProcess, ItsEndEndsTheOutputThoughAHelperOutsideItsGroupHoldsThePipes) {
    // The helper leaves the child's group and keeps both pipes open; the
    // child's last lines, one of them cut, are still read before the end.
    auto child = startShell("setsid sleep 30 & echo $!; echo last; printf cut; exit 0");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 20), Read::Line);
    const pid_t helper = std::stoi(line);
    EXPECT_EQ(readAll(*child), (std::vector<std::string>{"last", "cut"}));
    EXPECT_TRUE(child->outputEnded());
    child->close();
    EXPECT_FALSE(gone(helper)) << "out of the group, only the test ends it";
    kill(helper, SIGKILL);
}

TEST(ChildProcess, AChildThatEndsIsReapedAtOnceWithItsGroupAndCloseLeavesItsPidAlone) {
    // Nobody reads or closes: the end alone reaps it and ends the helper it
    // left in its group.
    auto child = startShell("sleep 60 & echo $!; echo $$; exec sleep 60");
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 20), Read::Line);
    const pid_t helper = std::stoi(line);
    ASSERT_EQ(child->readLine(line, Clock::now() + 5s, 20), Read::Line);
    const pid_t pid = std::stoi(line);
    const std::size_t groupsBefore = RunningChildren::count();
    kill(pid, SIGKILL);
    EXPECT_TRUE(testsupport::waitUntil([&] { return gone(pid) && gone(helper); }, 5s)) << "left a zombie or helper";
    EXPECT_EQ(RunningChildren::count(), groupsBefore - 1);
    child->close();
    EXPECT_EQ(RunningChildren::count(), groupsBefore - 1) << "forgotten once";
}

TEST(ChildProcess, AOneShotCommandBesideAWatchedChildIsLeftToItsStarter) {
    auto child = startShell("exec sleep 60");
    ASSERT_NE(child, nullptr);
    ASSERT_GE(ChildReaper::watched(), 1u);
    SpawnPlan plan;
    int startErrno = 0;
    const pid_t command = spawnProgram({"/bin/sh", "-c", "exit 7"}, plan, startErrno);
    ASSERT_GT(command, 0) << startErrno;
    int status = 0;
    ASSERT_TRUE(waitForExit(command, -1, WaitDeadline::after(5s), status));
    RunningChildren::forget(command);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7) << "its status stays its starter's";
}

// What a child writes between exchanges is dated by the watch on its pipe:
// not before it was written, and an arming that saw nothing dates nothing.
// The end of its output is dated the same way.
TEST(IdleOutputWatch, DatesWhatAChildWritesWhileNobodyReads) {
    int startErrno = 0;
    auto child = ChildProcess::start({"/bin/sh", "-c", "read -r go; sleep 0.2; echo late; read -r go; exit 0"},
                                     ChildProcess::ErrorOutput::Inherit, startErrno);
    ASSERT_NE(child, nullptr);
    IdleOutput idle;
    ASSERT_TRUE(idle.arm(child->replyFd()));
    EXPECT_FALSE(idle.disarm().has_value()) << "nothing written yet";

    ASSERT_TRUE(idle.arm(child->replyFd()));
    const auto armed = std::chrono::steady_clock::now();
    ASSERT_EQ(child->writeLine("go"), ChildProcess::WriteResult::Ok);
    std::this_thread::sleep_for(600ms);
    const auto wrote = idle.disarm();
    ASSERT_TRUE(wrote.has_value());
    EXPECT_GE(*wrote - armed, 150ms);
    std::string line;
    ASSERT_EQ(child->readLine(line, std::chrono::steady_clock::now() + std::chrono::seconds(5), 100),
              ChildProcess::ReadResult::Line);
    EXPECT_EQ(line, "late");

    ASSERT_TRUE(idle.arm(child->replyFd()));
    ASSERT_EQ(child->writeLine("go"), ChildProcess::WriteResult::Ok);
    EXPECT_TRUE(testsupport::waitUntil([&] { return child->endStatus() >= 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(idle.disarm().has_value()) << "the end of the output";
    EXPECT_EQ(ChildProcess::describeEnd(child->endStatus()), "exit status 0");
}

// An event of an earlier arming never dates a later one: a pipe that becomes
// readable just as its watch ends, then a quiet pipe armed with the same
// watch at once, many times over while the watch's thread may still be
// handling the first event.
TEST(IdleOutputWatch, AnEventOfAnEarlierArmingDatesNoLaterOne) {
    int busy[2], quiet[2];
    ASSERT_EQ(pipe2(busy, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(quiet, O_CLOEXEC), 0);
    IdleOutput idle;
    int misdated = 0;
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(idle.arm(busy[0]));
        ASSERT_EQ(write(busy[1], "x", 1), 1);
        idle.disarm();
        char byte;
        ASSERT_EQ(read(busy[0], &byte, 1), 1);
        ASSERT_TRUE(idle.arm(quiet[0]));
        if (round % 20 == 0) std::this_thread::sleep_for(5ms);
        misdated += idle.disarm().has_value();
    }
    EXPECT_EQ(misdated, 0);
    for (int fd : {busy[0], busy[1], quiet[0], quiet[1]}) close(fd);
}
