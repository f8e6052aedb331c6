// The process runner with stand-in programs from the system: outputs and
// exit codes, signals and the kill after the grace time, start failures, the
// private mounts and the PID file name.
#include "support/QuorindProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testsupport::QuorindProcess;
using testsupport::readText;
using testsupport::TempDir;

class QuorindProcessTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without its directory.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    TempDir dir{"kelvo-procrunner"};
};

TEST_F(QuorindProcessTest, KeepsBothOutputsAndTheExitCodeAndRunsInTheDirectory) {
    QuorindProcess p("/bin/sh", dir.path());
    // "made" is a relative path and so shows the working directory; read meets the end of
    // /dev/null at once, which leaves the line empty.
    ASSERT_TRUE(p.start({"-c", "echo out; echo err >&2; echo here > made; read line; echo \"[$line]\"; exit 3"}))
        << p.startError();
    EXPECT_EQ(p.waitExit(5000ms), 3);
    // The program is already reaped, so this must not wait again and lose the 3 checked next.
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(p.out(), "out\n[]\n");  // standard input is empty
    EXPECT_EQ(p.err(), "err\n");
    EXPECT_EQ(readText(dir.file("made")), "here\n");
}

TEST_F(QuorindProcessTest, StopSignalsThenKillsAfterTheGraceTime) {
    QuorindProcess obeys("/bin/sleep", dir.path());
    ASSERT_TRUE(obeys.start({"30"})) << obeys.startError();
    EXPECT_TRUE(obeys.running());
    EXPECT_EQ(obeys.stop(), 128 + SIGTERM);

    // SIGTERM ignored (inherited by the program exec'd); told so on standard output.
    QuorindProcess deaf("/bin/sh", dir.path());
    ASSERT_TRUE(deaf.start({"-c", "trap '' TERM; echo ready; exec sleep 30"})) << deaf.startError();
    // Without waiting for the trap, SIGTERM could end the shell first and give 143 (128 + 15)
    // instead of the expected 137 (128 + 9).
    ASSERT_TRUE(testsupport::waitUntil([&] { return deaf.out() == "ready\n"; }, 5000ms, 5ms));
    EXPECT_EQ(deaf.stop(SIGTERM, 200ms), 128 + SIGKILL);
    EXPECT_EQ(deaf.exitCode(), 128 + SIGKILL);
    EXPECT_EQ(deaf.stop(), 128 + SIGKILL) << "a second stop only tells the exit code";
}

TEST_F(QuorindProcessTest, WaitExitGivesMinusOneWhileTheProgramRuns) {
    QuorindProcess p("/bin/sleep", dir.path());
    ASSERT_TRUE(p.start({"30"})) << p.startError();
    // Running out of time neither signals nor reaps the program, so it can still be signalled and
    // waited for below.
    EXPECT_EQ(p.waitExit(50ms), -1);
    EXPECT_TRUE(p.running());
    p.signal(SIGINT);
    EXPECT_EQ(p.waitExit(5000ms), 128 + SIGINT);
}

TEST_F(QuorindProcessTest, TheDestructorKillsAndReapsARunningProgram) {
    // Kept outside the block, since the object that knows the PID is gone when it is checked.
    pid_t pid = -1;
    {
        QuorindProcess p("/bin/sleep", dir.path());
        ASSERT_TRUE(p.start({"30"})) << p.startError();
        pid = p.pid();
        EXPECT_FALSE(testsupport::processGone(pid));
    }
    EXPECT_TRUE(testsupport::processGone(pid));
    // processGone() is also true for a zombie. A zombie could still be waited for and would give
    // 137, so -1 shows that the destructor reaped it.
    EXPECT_EQ(testsupport::waitChild(pid, 0ms), -1) << "reaped already";
}

TEST_F(QuorindProcessTest, AProgramThatCannotBeExecutedIsAStartFailureNotAnExitCode) {
    QuorindProcess p(dir.file("absent"), dir.path());
    EXPECT_FALSE(p.start());
    EXPECT_NE(p.startError().find("exec of " + dir.file("absent")), std::string::npos) << p.startError();
    EXPECT_FALSE(p.isolationRefused());
    EXPECT_FALSE(p.running());

    // The program exists, but its output files cannot be created in a missing directory, so the
    // child fails before it reaches exec.
    QuorindProcess elsewhere("/bin/true", dir.file("absent-dir"));
    EXPECT_FALSE(elsewhere.start());
    EXPECT_NE(elsewhere.startError().find("output files or working directory"), std::string::npos)
        << elsewhere.startError();
}

TEST_F(QuorindProcessTest, MountsAreSeenByTheProgramOnly) {
    ASSERT_TRUE(dir.write("fixture", "from the fixture\n"));
    ASSERT_TRUE(dir.write("target", "original\n"));
    QuorindProcess p("/bin/cat", dir.path());
    if (!p.start({dir.file("target")}, {{dir.file("fixture"), dir.file("target")}})) {
        // Private mounts need privileges that a test machine may not grant; only that refusal
        // skips the test, and another start failure fails it.
        if (p.isolationRefused()) GTEST_SKIP() << p.startError();
        FAIL() << p.startError();
    }
    EXPECT_EQ(p.waitExit(5000ms), 0);
    EXPECT_EQ(p.out(), "from the fixture\n");
    // Read from the test's own namespace, where the bind mount must not show.
    EXPECT_EQ(readText(dir.file("target")), "original\n");
}

TEST_F(QuorindProcessTest, ThePidFileIsNamedAsTheKernelNamesTheProgram) {
    // A long program name, cut to 15 characters by the kernel.
    const std::string program = dir.file("quorind_with_a_long_name");
    // The kernel takes the short name from the path that is executed, not from the link's target,
    // so the shell runs as "quorind_with_a_".
    ASSERT_EQ(symlink("/bin/sh", program.c_str()), 0);
    QuorindProcess p(program, dir.path());
    EXPECT_EQ(p.pidPath(), dir.file("quorind_with_a_.pid"));
    // read is a shell builtin, so $$ names the very process whose short name is wanted.
    ASSERT_TRUE(p.start({"-c", "read name < /proc/$$/comm; echo \"$name\""})) << p.startError();
    EXPECT_EQ(p.waitExit(5000ms), 0);
    // The last character of the output is the newline that echo adds.
    EXPECT_EQ(dir.file(p.out().substr(0, p.out().size() - 1) + ".pid"), p.pidPath());

    // The shell wrote no PID file, so this is the case of a missing file.
    EXPECT_EQ(p.pidFromFile(), -1);
    ASSERT_TRUE(testsupport::writeFile(p.pidPath(), "4321\n"));
    EXPECT_EQ(p.pidFromFile(), 4321);
    ASSERT_TRUE(testsupport::writeFile(p.pidPath(), "none\n"));
    EXPECT_EQ(p.pidFromFile(), -1);
}

}  // namespace
