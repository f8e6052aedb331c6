// telvarctl as a process under signals and limits: a signal that comes
// during the write never leaves a temporary file or a file that no longer
// loads, and never goes unnoticed; a file size limit fails the write with
// the cause.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sensors/veskCfgCmds/cfgUtil.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"
#include "tools/TelvarctlProcess.h"

namespace {

using tooltest::fixture;
using tooltest::FifoGate;
using tooltest::RunningProgram;
using tooltest::RUN_LIMIT;
using tooltest::TELVARCTL;
using tooltest::TelvarctlProcess;

const std::string CFG = "KelvoSensors.cfg";
const std::string OLD_TEXT = "colRedundancy = 1\n";
constexpr std::chrono::seconds WAIT_LIMIT{20};

std::vector<std::string> enableArgs() { return {TELVARCTL, "enable", "7", "NodeA", fixture("cluster.cfg")}; }

std::string stoppedBefore(int sig) {
    return "Stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) + "); " + CFG + " was left as it was.";
}

std::string stoppedAfter(int sig) {
    return "Stopped by signal " + std::to_string(sig) + " (" + strsignal(sig) + ") after " + CFG + " was written.";
}

bool loads(const std::string& path) {
    CapturingLogger logger;
    return loadConfig(path, logger) != nullptr && logger.lines().empty();
}

// What an uninterrupted run writes from the same input.
std::string uninterruptedText() {
    testsupport::TempDir node("telvarctl-clean");
    tooltest::FakeServiceManager serviceManager(node.path());
    testsupport::runProgram(enableArgs(), RUN_LIMIT, node.path());
    return testsupport::readText(node.file(CFG));
}

struct SignalledRun {
    int exitCode = -1;  // also when the run never reached the gate
    std::vector<std::string> messages;
};

// telvarctl run in dir until it waits at the FIFO gate there, sent sig
// while it waits, and then let go on.
SignalledRun runSignalledAt(const std::string& dir, const std::string& gate, int sig) {
    SignalledRun result;
    FifoGate pause(dir + "/" + gate);
    RunningProgram tool(enableArgs(), dir);
    if (!pause.ok() || !pause.waitForProgram(WAIT_LIMIT) || kill(tool.pid(), sig) != 0) return result;
    pause.release();
    result.exitCode = tool.finish(RUN_LIMIT);
    result.messages = tooltest::messageLines(tool.errors());
    return result;
}

struct SignalCase {
    const char* name;
    int sig;
    bool secondName;  // the file has two names, so it is written in place
};

// Signals whose default ends the process, the usual stop signals first.
const SignalCase PAUSED_WRITE_CASES[] = {
    {"term", SIGTERM, false},  {"hup", SIGHUP, false},   {"int", SIGINT, false},
    {"usr1", SIGUSR1, false},  {"alrm", SIGALRM, false}, {"pipe", SIGPIPE, false},
    {"rt_min", SIGRTMIN, false}, {"term_in_place", SIGTERM, true}, {"usr1_in_place", SIGUSR1, true},
};

class TelvarctlSignalDuringTheWrite : public TelvarctlProcess, public ::testing::WithParamInterface<SignalCase> {};

// Before the rename the write is undone; a write in place is finished (its
// pause lies after the new text went in), the service restarted, and only
// then does the signal fail the run.
TEST_P(TelvarctlSignalDuringTheWrite, UndoesOrFinishesTheRunAndSaysSo) {
    const SignalCase& c = GetParam();
    ASSERT_TRUE(dir.write(CFG, OLD_TEXT));
    std::vector<std::string> names = {CFG, "systemctl", "write-pause"};
    if (c.secondName) {
        ASSERT_EQ(link(dir.file(CFG).c_str(), dir.file("other-name").c_str()), 0);
        names = {CFG, "other-name", "service-calls", "systemctl", "write-pause"};
    }
    const SignalledRun run = runSignalledAt(dir.path(), "write-pause", c.sig);
    EXPECT_EQ(run.exitCode, 255);
    if (c.secondName) {
        EXPECT_EQ(run.messages, std::vector<std::string>{stoppedAfter(c.sig)});
        EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});
        EXPECT_EQ(testsupport::readText(dir.file(CFG)), uninterruptedText());
        EXPECT_EQ(testsupport::readText(dir.file("other-name")), testsupport::readText(dir.file(CFG)));
    } else {
        EXPECT_EQ(run.messages, std::vector<std::string>{stoppedBefore(c.sig)});
        EXPECT_TRUE(serviceManager.calls().empty());
        EXPECT_EQ(testsupport::readText(dir.file(CFG)), OLD_TEXT);
    }
    // No temporary file, and the lock file went with the run's end.
    EXPECT_EQ(testsupport::listDir(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Table, TelvarctlSignalDuringTheWrite, ::testing::ValuesIn(PAUSED_WRITE_CASES),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.name); });

// Once the new file is in place the restart must still happen: a second run
// would find the file unchanged and leave the daemon on the old one.
TEST_F(TelvarctlProcess, AStopSignalDuringTheRestartActsOnceTheRunIsDone) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        testsupport::removeFilesIn(dir.path());
        tooltest::FakeServiceManager services(dir.path());
        ASSERT_TRUE(dir.write(CFG, OLD_TEXT));
        const SignalledRun run = runSignalledAt(dir.path(), "service-pause", sig);
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.messages, std::vector<std::string>{stoppedAfter(sig)});
        EXPECT_EQ(services.calls(), std::vector<std::string>{"restart quorind.service"});
        EXPECT_TRUE(loads(dir.file(CFG)));
        EXPECT_NE(testsupport::readText(dir.file(CFG)), OLD_TEXT);
        EXPECT_EQ(testsupport::listDir(dir.path()),
                  (std::vector<std::string>{CFG, "service-calls", "service-pause", "systemctl"}));
    }
}

// An old file with more text than the new one: the new text followed by
// the old one's tail would not load.
std::string longOldText() {
    std::string text = OLD_TEXT;
    for (int i = 0; text.size() < 20000; ++i) text += "hostname = \"old-host-" + std::to_string(i) + "\"\n";
    return text;
}

// Even SIGKILL, which nothing can hold, between the write in place and the
// cut leaves a file that loads as the new configuration on both names.
TEST_F(TelvarctlProcess, AWriteInPlaceKilledBeforeTheCutLeavesTheNewConfiguration) {
    const std::string expected = uninterruptedText();
    const std::string old = longOldText();
    ASSERT_GT(old.size(), expected.size() + 1);
    ASSERT_TRUE(dir.write(CFG, old));
    ASSERT_TRUE(loads(dir.file(CFG)));
    ASSERT_EQ(link(dir.file(CFG).c_str(), dir.file("other-name").c_str()), 0);
    EXPECT_EQ(runSignalledAt(dir.path(), "write-pause", SIGKILL).exitCode, 128 + SIGKILL);

    const std::string left = testsupport::readText(dir.file(CFG));
    EXPECT_EQ(left, expected + "\n" + std::string(old.size() - expected.size() - 1, '#'));
    EXPECT_TRUE(loads(dir.file(CFG)));
    EXPECT_EQ(testsupport::readText(dir.file("other-name")), left);
    EXPECT_TRUE(serviceManager.calls().empty());
}

// SIGKILL before the rename leaves the run's temporary file beside the old
// configuration; the next run removes it, says so, and writes.
TEST_F(TelvarctlProcess, ARunKilledBeforeTheRenameLeavesATemporaryFileTheNextRunRemoves) {
    ASSERT_TRUE(dir.write(CFG, OLD_TEXT));
    EXPECT_EQ(runSignalledAt(dir.path(), "write-pause", SIGKILL).exitCode, 128 + SIGKILL);
    ASSERT_EQ(unlink(dir.file("write-pause").c_str()), 0);
    const std::vector<std::string> left = testsupport::listDir(dir.path());
    const auto temporary = std::find_if(left.begin(), left.end(), [](const std::string& name) {
        return name.rfind("." + CFG + ".telvarctl-", 0) == 0;
    });
    ASSERT_NE(temporary, left.end());
    EXPECT_EQ(testsupport::readText(dir.file(CFG)), OLD_TEXT);

    RunningProgram next(enableArgs(), dir.path());
    EXPECT_EQ(next.finish(RUN_LIMIT), 0) << next.errors();
    const std::vector<std::string> lines = tooltest::messageLines(next.errors());
    ASSERT_EQ(lines.size(), 1u) << next.errors();
    EXPECT_NE(lines[0].find("Removed ./" + *temporary + ", a temporary file left by an earlier run that was stopped"),
              std::string::npos)
        << lines[0];
    // The killed run's lock file went with the next run too.
    EXPECT_EQ(testsupport::listDir(dir.path()), (std::vector<std::string>{CFG, "service-calls", "systemctl"}));
    EXPECT_EQ(testsupport::readText(dir.file(CFG)), uninterruptedText());
}

struct LimitCase {
    const char* name;
    long limit;       // bytes
    bool secondName;  // written in place
};

// Below the new text's length (a few kB), above the old one's.
const LimitCase LIMIT_CASES[] = {
    {"no_byte", 0, false},
    {"some_bytes", 100, false},
    {"some_bytes_in_place", 100, true},
};

class TelvarctlFileSizeLimit : public TelvarctlProcess, public ::testing::WithParamInterface<LimitCase> {};

// The limit fails the write like a full disk: the cause, then the usual
// line, and status 255; the process is not ended by SIGXFSZ.
TEST_P(TelvarctlFileSizeLimit, FailsTheWriteWithTheCause) {
    const LimitCase& c = GetParam();
    ASSERT_TRUE(dir.write(CFG, OLD_TEXT));
    std::vector<std::string> names = {CFG, "systemctl"};
    if (c.secondName) {
        ASSERT_EQ(link(dir.file(CFG).c_str(), dir.file("other-name").c_str()), 0);
        names.insert(names.begin() + 1, "other-name");
    }
    RunningProgram tool(enableArgs(), dir.path(), c.limit);
    EXPECT_EQ(tool.finish(RUN_LIMIT), 255);
    EXPECT_EQ(tooltest::messageLines(tool.errors()),
              (std::vector<std::string>{"Cannot write " + CFG + ": File too large", "Could not write to file " + CFG}));
    EXPECT_EQ(testsupport::readText(dir.file(CFG)), OLD_TEXT);
    if (c.secondName) {
        EXPECT_EQ(testsupport::readText(dir.file("other-name")), OLD_TEXT);
    }
    EXPECT_TRUE(serviceManager.calls().empty());
    EXPECT_EQ(testsupport::listDir(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Table, TelvarctlFileSizeLimit, ::testing::ValuesIn(LIMIT_CASES),
                         [](const ::testing::TestParamInfo<LimitCase>& param) { return std::string(param.param.name); });

}  // namespace
