/*
 * Runs real programs, many of them small shell scripts, through the command runner and checks the
 * status, the output, the wait status and the start errno that come back. run() collects output
 * into a string up to a cap, while runForwarding() hands it piece by piece to a sink as the
 * program writes. Some tests change signal settings that belong to the whole process, so they put
 * the old ones back for the tests that follow. The killAll test works in a forked child, which
 * keeps its lasting effect away from the others.
 */
#include "util/CommandRunner.h"

#include "support/TempDir.h"
#include "util/RuntimeTestSupport.h"
#include "util/FdHandle.h"
#include "util/Spawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Status = CommandRunner::Status;

namespace {

// True once no process with that id exists (polled for a few seconds).
bool processEnds(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 sends nothing and just asks whether the process exists. errno is compared
        // because EPERM would mean that it does. A zombie still exists, so true also means that
        // the process has been reaped.
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(CommandRunner, ArgumentsReachTheProgramUnchanged) {
    std::string out;
    CommandRunner runner;
    // No shell stands between the runner and echo: with one, the semicolon, $(id) and the
    // redirection would act instead of being printed.
    ASSERT_EQ(runner.run({"/bin/echo", "a;b", "$(id)", "`x` > /dev/null"}, out), Status::Ok);
    EXPECT_EQ(out, "a;b $(id) `x` > /dev/null\n");
}

TEST(CommandRunner, MissingProgramFailsToStart) {
    // Starts filled, to show that run() empties the string even when no program starts.
    std::string out = "stale";
    CommandRunner runner(2s);
    EXPECT_EQ(runner.run({"/nonexistent/tool", "-n"}, out), Status::StartFailed);
    EXPECT_EQ(out, "");
    // An empty argument list names no program and counts as a failed start.
    EXPECT_EQ(runner.run({}, out), Status::StartFailed);
}

TEST(CommandRunner, ExitStatusIsNotExamined) {
    std::string out;
    // Ok says that the run was carried through, not that the program succeeded; a caller who cares
    // must ask for the wait status.
    EXPECT_EQ(CommandRunner().run({"/bin/sh", "-c", "echo partial; exit 3"}, out), Status::Ok);
    EXPECT_EQ(out, "partial\n");
}

TEST(CommandRunner, WorksWhileSigchldIsIgnored) {
    struct sigaction ignore {}, old {};
    // With SIGCHLD ignored the kernel reaps children itself and a wait for one fails with ECHILD.
    // The runner must take that as the end of the program, not as an error.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    // Zero sets no time limit, so the loop covers runs both without and with one.
    for (auto limit : {0ms, 5000ms}) {
        SCOPED_TRACE(limit.count());
        for (int i = 0; i < 20; ++i) {
            std::string out;
            ASSERT_EQ(CommandRunner(limit).run({"/bin/echo", "ok"}, out), Status::Ok);
            EXPECT_EQ(out, "ok\n");
        }
    }
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(CommandRunner, OnlyStandardDescriptorsAreInherited) {
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    // Descriptors 0 to 2 are open in the program anyway, so the probe would say nothing about one
    // of those.
    ASSERT_GT(leaked, 2);
    std::string probe = "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && echo open || echo closed";
    std::string out;
    EXPECT_EQ(CommandRunner().run({"/bin/sh", "-c", probe}, out), Status::Ok);
    EXPECT_EQ(out, "closed\n");
    close(leaked);
}

TEST(CommandRunner, HangingToolIsCutOffByTheTimeLimit) {
    testsupport::TempDir dir;
    // The tool prints, starts a helper that keeps the output open, then hangs.
    std::string script = "echo started; sleep 60 & echo $! > " + dir.file("helper.pid") + "; sleep 60";
    std::string out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CommandRunner(300ms).run({"/bin/sh", "-c", script}, out), Status::TimedOut);
    // The helper holds the output open for 60 seconds; a runner that waited for its end of file
    // would go far past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // What was read before the cut-off is kept.
    EXPECT_EQ(out, "started\n");
    pid_t helper = std::atoi(kelvo_test::readFile(dir.file("helper.pid")).c_str());
    // atoi gives 0 for an empty file, and kill(0, 0) would ask about the test's own process group.
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(processEnds(helper)) << "the helper of a timed-out tool is killed too";
}

TEST(CommandRunner, ToolThatClosesItsOutputButStaysIsCutOff) {
    std::string out;
    // The shell closes its output and stays alive, so end of file comes early. The limit must also
    // cover the wait for the exit, or this would last a minute.
    EXPECT_EQ(CommandRunner(300ms).run({"/bin/sh", "-c", "echo bye; exec >&-; sleep 60"}, out), Status::TimedOut);
    EXPECT_EQ(out, "bye\n");
}

TEST(CommandRunner, OutputIsCappedAndEndlessWriterEnds) {
    std::string out;
    // By default, passing the cap is no failure: the first 1000 bytes are kept and the status is
    // Ok. With no time limit, the test would hang if the runner waited for yes to stop by itself.
    EXPECT_EQ(CommandRunner(0ms, 1000).run({"/usr/bin/yes"}, out), Status::Ok);
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_EQ(out.substr(0, 4), "y\ny\n");
}

TEST(CommandRunner, CollectsStandardErrorWithTheOutput) {
    CommandRunner::Options options;
    options.timeLimit = std::chrono::seconds(5);
    options.maxOutput = 1024;
    options.output = CommandRunner::Output::StdoutAndStderr;
    std::string out;
    EXPECT_EQ(CommandRunner(options).run({"/bin/sh", "-c", "echo one; echo two >&2"}, out), Status::Ok);
    // The order can be relied on because one shell writes the lines in turn and both streams
    // arrive together; separate pipes would not preserve it.
    EXPECT_EQ(out, "one\ntwo\n");
}

TEST(CommandRunner, OverflowFailsOnlyBeyondTheCapAndKillsTheWriter) {
    struct Case {
        const char* script;
        Status status;
        size_t size;
        bool killed;  // still running when the cap was passed
    };
    // printf pads to exactly 1000 and 1001 digits. The first fills the cap and is Ok, the second
    // exceeds it by one byte and is TooLong, with the first 1000 bytes still handed back.
    const Case cases[] = {
        {"printf '%01000d' 0", Status::Ok, 1000, false},
        {"printf '%01001d' 0", Status::TooLong, 1000, false},
        // Ignores SIGPIPE and never ends: only the kill stops it (no time limit).
        {"trap '' PIPE; while :; do echo y; done", Status::TooLong, 1000, true},
    };
    CommandRunner::Options options;
    options.maxOutput = 1000;
    options.overflow = CommandRunner::Overflow::Fail;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::string out;
        int waitStatus = 0;
        EXPECT_EQ(CommandRunner(options).run({"/bin/sh", "-c", c.script}, out, &waitStatus), c.status);
        EXPECT_EQ(out.size(), c.size);
        // The program that writes 1001 bytes may end by itself before a kill reaches it, so how it
        // ended is left unchecked.
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGKILL) << waitStatus;
        }
    }
}

TEST(CommandRunner, WaitStatusIsReportedWhenKnown) {
    struct Case {
        CommandRunner::Output output;
        const char* script;
        int waitStatus;
        const char* out;
    };
    // The expected values use the encoding of waitpid: the exit code sits in the second byte, so
    // exit 3 is 3 << 8 = 768, and death by a signal is the bare signal number.
    const Case cases[] = {
        {CommandRunner::Output::Stdout, "echo partial; exit 3", 3 << 8, "partial\n"},
        {CommandRunner::Output::Stdout, "kill -TERM $$", SIGTERM, ""},
        // Nothing is collected: the program writes to the test's own output.
        {CommandRunner::Output::Inherited, "exit 4", 4 << 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        CommandRunner::Options options;
        options.output = c.output;
        std::string out = "stale";
        int waitStatus = 0;
        EXPECT_EQ(CommandRunner(options).run({"/bin/sh", "-c", c.script}, out, &waitStatus), Status::Ok);
        EXPECT_EQ(waitStatus, c.waitStatus);
        EXPECT_EQ(out, c.out);
    }
    int waitStatus = 0;
    std::string out;
    EXPECT_EQ(CommandRunner().run({"/nonexistent/tool"}, out, &waitStatus), Status::StartFailed);
    // -1 marks an unknown status. Zero could not, since it is what a program that exits with 0
    // gives.
    EXPECT_EQ(waitStatus, -1);

    // With SIGCHLD ignored the system reaps the program: its status is lost.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    // Reset, so that the -1 checked below must come from this run and not from the failed start
    // before it.
    waitStatus = 0;
    EXPECT_EQ(CommandRunner(5000ms).run({"/bin/sh", "-c", "exit 3"}, out, &waitStatus), Status::Ok);
    EXPECT_EQ(waitStatus, -1);
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(CommandRunner, ProgramStartsWithDefaultSignalsNoneBlocked) {
    // What the daemon does to its own signals must not reach the tools.
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    // Blocked and ignored signals both survive fork and exec, so the program would inherit this
    // mask and the ignored SIGPIPE unless the runner resets them.
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, &oldMask), 0);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old), 0);
    std::string out;
    // /proc/self is grep itself here, so it reports the signal state it was started with.
    EXPECT_EQ(CommandRunner(5000ms).run({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, out), Status::Ok);
    // Put back before the assertion below, which leaves the test at once if it fails.
    sigaction(SIGPIPE, &old, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    // Bit n-1 of these masks stands for signal n, so the 31 bits kept by the last check are
    // signals 1 to 31.
    unsigned long long blocked = 0, ignored = 0;
    ASSERT_EQ(sscanf(out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << out;
    EXPECT_EQ(blocked, 0u) << out;
    // Only the standard signals: the C library's spawn keeps its own internal
    // real-time signals ignored.
    EXPECT_EQ(ignored & 0x7fffffffu, 0u) << out;
}

TEST(CommandRunner, StandardInputIsDevNull) {
    // A program that reads its input must see its end at once, never the
    // caller's input.
    std::string out;
    // cat adds nothing because /dev/null ends at once; readlink then names what descriptor 0 is.
    ASSERT_EQ(CommandRunner(5s).run({"/bin/sh", "-c", "cat; readlink /proc/self/fd/0"}, out), Status::Ok);
    EXPECT_EQ(out, "/dev/null\n");
}

TEST(CommandRunner, StartErrnoNamesTheReason) {
    // A regular file without execute permission, which even root cannot run: it is found, but exec
    // fails with EACCES.
    const std::string notExecutable = "/etc/passwd";
    struct Case {
        std::string path;
        int wantErrno;
    };
    for (const Case& c : {Case{"/nonexistent/tool", ENOENT}, Case{notExecutable, EACCES}}) {
        SCOPED_TRACE(c.path);
        std::string out;
        int startErrno = 0;
        EXPECT_EQ(CommandRunner().run({c.path}, out, nullptr, &startErrno), Status::StartFailed);
        EXPECT_EQ(startErrno, c.wantErrno);
        std::string forwarded;
        startErrno = 0;
        // Both ways of running must report the same errno, and the sink must receive nothing from
        // a program that never started.
        EXPECT_EQ(CommandRunner().runForwarding({c.path}, [&](std::string_view s) { forwarded.append(s); }, nullptr,
                                                &startErrno),
                  Status::StartFailed);
        EXPECT_EQ(startErrno, c.wantErrno);
        EXPECT_EQ(forwarded, "");
    }
    // Starts as -1, so the zero below proves that a successful start writes it too.
    int startErrno = -1;
    std::string out;
    ASSERT_EQ(CommandRunner().run({"/bin/true"}, out, nullptr, &startErrno), Status::Ok);
    EXPECT_EQ(startErrno, 0);
}

TEST(CommandRunner, ForwardingPassesEveryByteBeyondTheCap) {
    // 3 MiB through a runner whose collecting cap is 1 KiB: forwarding has no cap.
    CommandRunner::Options options;
    options.maxOutput = 1024;
    // With run() this setting would turn the 3 MiB into TooLong; forwarding has to leave it
    // without effect.
    options.overflow = CommandRunner::Overflow::Fail;
    options.timeLimit = 20s;
    options.output = CommandRunner::Output::StdoutAndStderr;
    std::string got;
    std::size_t chunks = 0;
    Status status = CommandRunner(options).runForwarding(
        {"/bin/sh", "-c", "head -c 3145728 /dev/zero | tr '\\0' x; echo err >&2"},
        [&](std::string_view s) {
            got.append(s);
            ++chunks;
        });
    ASSERT_EQ(status, Status::Ok);
    // The extra 4 bytes are "err" and its line feed. Asserted, because substr below throws if the
    // text is shorter than its start position.
    ASSERT_EQ(got.size(), 3145728u + 4);
    EXPECT_EQ(got.find_first_not_of('x'), 3145728u);
    EXPECT_EQ(got.substr(3145728), "err\n");
    EXPECT_GT(chunks, 1u);
}

TEST(CommandRunner, ForwardingRunsAPathApartFromArgvZero) {
    // Programs that want a bare name as argv[0] still run from their exact path.
    std::string got;
    int startErrno = -1;
    // With -c and no further arguments, $0 in the script is argv[0], so the shell prints the name
    // it was given and not its path.
    EXPECT_EQ(CommandRunner(10s).runForwarding("/bin/sh", {"bare-name", "-c", "echo $0"},
                                               [&](std::string_view s) { got.append(s); }, nullptr, &startErrno),
              Status::Ok);
    EXPECT_EQ(got, "bare-name\n");
    EXPECT_EQ(startErrno, 0);
    EXPECT_EQ(CommandRunner(10s).runForwarding("/nonexistent/prog", {"sh"}, [](std::string_view) {}, nullptr,
                                               &startErrno),
              Status::StartFailed);
    EXPECT_EQ(startErrno, ENOENT) << "the given path is executed, not argv[0] looked up";
}

TEST(CommandRunner, ForwardedOutputArrivesBeforeTheProgramEnds) {
    // The first line reaches the sink while the program still runs.
    std::atomic<bool> sawFirst{false};
    // Set once runForwarding has returned; a sink called later than that could no longer set
    // sawFirst.
    std::atomic<bool> programDone{false};
    std::thread runner([&] {
        CommandRunner(10s).runForwarding({"/bin/sh", "-c", "echo first; sleep 1; echo second"},
                                         [&](std::string_view s) {
                                             if (s.find("first") != std::string_view::npos && !programDone)
                                                 sawFirst = true;
                                         });
        programDone = true;
    });
    // Either flag ends the wait, so a run that finishes without early delivery fails at the next
    // check instead of using up the five seconds.
    EXPECT_TRUE(testsupport::waitUntil([&] { return sawFirst.load() || programDone.load(); }, 5s));
    EXPECT_TRUE(sawFirst.load());
    // The thread refers to locals of this test, and destroying a std::thread that is still
    // joinable ends the process.
    runner.join();
}

TEST(CommandRunner, KillAllEndsEveryRunningProgramAndRefusesNewOnes) {
    // Run in a child process: killAll is the stop path and refuses later starts.
    pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        std::atomic<int> done{0};
        std::vector<std::thread> runners;
        for (int i = 0; i < 3; ++i) {
            runners.emplace_back([&] {
                std::string out;
                // Without a time limit: only the kill can end it.
                CommandRunner().run({"/bin/sh", "-c", "sleep 60 & sleep 60"}, out);
                ++done;
            });
        }
        auto deadline = std::chrono::steady_clock::now() + 5s;
        // Waits until all three programs are registered: one started after killAll would be
        // refused, not killed, and the test would no longer show the kill.
        while (RunningChildren::count() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // The exit code tells the parent which step failed: 10 for missing programs, 11 for runs
        // that did not finish, 12 for a later start that was let through, 13 for a wrong errno.
        // _exit skips the exit handlers and buffered output copied from the parent.
        if (RunningChildren::count() != 3) _exit(10);
        RunningChildren::killAll(SIGKILL);
        // Returns once each run() has come back, which happens long before the 60 second sleeps
        // would end.
        for (auto& t : runners) t.join();
        if (done != 3) _exit(11);
        std::string out;
        int startErrno = 0;
        if (CommandRunner().run({"/bin/true"}, out, nullptr, &startErrno) != Status::StartFailed) _exit(12);
        _exit(startErrno == ECANCELED ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A forwarding caller whose own reader has gone (a crashed client) cannot
// pass on anything: a program that hangs is killed, not waited for.
TEST(CommandRunner, ForwardingEndsWhenTheReaderOfTheOutputHasGone) {
    struct Case {
        const char* name;
        bool readerCloses;  // during the run
        bool notADescriptor;
        Status want;
    };
    const Case cases[] = {
        {"reader closes mid-run", true, false, Status::Abandoned},
        {"reader stays", false, false, Status::Ok},
        {"not a descriptor", false, true, Status::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        // O_CLOEXEC keeps the started program from holding a copy of the read end; with one,
        // closing it here would not leave the pipe without a reader.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        FdHandle reader(fds[0]), writer(fds[1]);
        CommandRunner::Options options;
        // The runner gets the write end, where the loss of the last reader can be noticed. A
        // number that is no open descriptor must not be taken for a lost reader: that row expects
        // Ok.
        options.passedOnTo = c.notADescriptor ? 1000000 : writer.get();
        std::string got;
        std::atomic<bool> started{false};
        std::thread closer([&] {
            if (!c.readerCloses) return;
            // Closing waits for the first piece of output, so the reader goes during the run and
            // "first" has already been passed on.
            testsupport::waitUntil([&] { return started.load(); }, 5s);
            reader.reset();
        });
        // Hangs after its first line unless killed; ends by itself otherwise.
        const char* script = c.readerCloses ? "echo first; exec sleep 10" : "echo first; sleep 0.2; echo second";
        const Status status = CommandRunner(options).runForwarding({"/bin/sh", "-c", script}, [&](std::string_view s) {
            got.append(s);
            // Set after the append, so the closer cannot act before the line is in got.
            started = true;
        });
        // Joined before the round ends, because the thread uses reader and started, which belong
        // to this round.
        closer.join();
        EXPECT_EQ(status, c.want);
        EXPECT_EQ(got, c.readerCloses ? "first\n" : "first\nsecond\n");
    }
}
