/*
 * Runs real system programs through CommandRunner::run() and checks the status it returns together
 * with the output it collects. A runner takes an optional time limit and an optional cap on the
 * output. Output gathered before a cut-off is still delivered, and a failed start leaves the
 * caller's string empty. Several tests use small shell scripts to act out awkward tools, such as
 * ones that hang, leave helpers behind or close their output early.
 */
#include "sensors/linux/CommandRunner.h"

#include "sensors/linux/Linux2TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>

using namespace std::chrono_literals;
using Status = CommandRunner::Status;

namespace {

// True once no process with that id exists (polled for a few seconds).
bool processEnds(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 only asks whether the process exists. ESRCH is the one error that means it is
        // gone, and a killed process still counts as existing until it is reaped, hence the
        // polling.
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

TEST(CommandRunner, ArgumentsReachTheProgramUnchanged) {
    std::string out;
    CommandRunner runner;
    ASSERT_EQ(runner.run({"/bin/echo", "a;b", "$(id)", "`x` > /dev/null"}, out), Status::Ok);
    EXPECT_EQ(out, "a;b $(id) `x` > /dev/null\n");
}

TEST(CommandRunner, MissingProgramFailsToStart) {
    // The old text shows that run() clears the string even when nothing starts.
    std::string out = "stale";
    CommandRunner runner(2s);
    EXPECT_EQ(runner.run({"/nonexistent/tool", "-n"}, out), Status::StartFailed);
    EXPECT_EQ(out, "");
    EXPECT_EQ(runner.run({}, out), Status::StartFailed);
}

TEST(CommandRunner, ExitStatusIsNotExamined) {
    std::string out;
    EXPECT_EQ(CommandRunner().run({"/bin/sh", "-c", "echo partial; exit 3"}, out), Status::Ok);
    EXPECT_EQ(out, "partial\n");
}

// While SIGCHLD is ignored the kernel reaps children itself, so waiting for one can fail with
// ECHILD; that must not turn into a failed run.
TEST(CommandRunner, WorksWhileSigchldIsIgnored) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    for (auto limit : {0ms, 5000ms}) {
        SCOPED_TRACE(limit.count());
        // Repeated because it is a matter of timing whether the child is gone before the runner
        // waits for it.
        for (int i = 0; i < 20; ++i) {
            std::string out;
            ASSERT_EQ(CommandRunner(limit).run({"/bin/echo", "ok"}, out), Status::Ok);
            EXPECT_EQ(out, "ok\n");
        }
    }
    // The setting is process-wide and would otherwise carry over into later tests.
    sigaction(SIGCHLD, &old, nullptr);
}

TEST(CommandRunner, OnlyStandardDescriptorsAreInherited) {
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GT(leaked, 2);
    std::string probe = "[ -e /proc/self/fd/" + std::to_string(leaked) + " ] && echo open || echo closed";
    std::string out;
    EXPECT_EQ(CommandRunner().run({"/bin/sh", "-c", probe}, out), Status::Ok);
    EXPECT_EQ(out, "closed\n");
    close(leaked);
}

TEST(CommandRunner, HangingToolIsCutOffByTheTimeLimit) {
    ScratchDir dir;
    // The tool prints, starts a helper that keeps the output open, then hangs.
    std::string script = "echo started; sleep 60 & echo $! > " + dir.path("helper.pid") + "; sleep 60";
    std::string out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CommandRunner(300ms).run({"/bin/sh", "-c", script}, out), Status::TimedOut);
    // Far below the script's 60 seconds, so the tool cannot have ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(out, "started\n");
    pid_t helper = std::atoi(linux2test::readFile(dir.path("helper.pid")).c_str());
    // atoi() gives 0 for an empty file, and kill(0, 0) would ask about the test's own process
    // group.
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(processEnds(helper)) << "the helper of a timed-out tool is killed too";
}

TEST(CommandRunner, ToolThatClosesItsOutputButStaysIsCutOff) {
    std::string out;
    // "exec >&-" ends the output while the shell lives on, so the time limit must also cover the
    // wait for the exit.
    EXPECT_EQ(CommandRunner(300ms).run({"/bin/sh", "-c", "echo bye; exec >&-; sleep 60"}, out), Status::TimedOut);
    EXPECT_EQ(out, "bye\n");
}

TEST(CommandRunner, OutputIsCappedAndEndlessWriterEnds) {
    std::string out;
    // With 0ms only the cap can end this run, and reaching it counts as Ok, not as a time-out.
    EXPECT_EQ(CommandRunner(0ms, 1000).run({"/usr/bin/yes"}, out), Status::Ok);
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_EQ(out.substr(0, 4), "y\ny\n");
}
