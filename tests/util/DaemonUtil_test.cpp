/*
 * Tests the process helpers of a daemon with real files, pipes and child processes: the first log
 * line, the PID file and its lock, detaching, directory checks, and running a service manager or a
 * shell command. The service tests point the search paths at a tree of fake executables that
 * record their arguments, and put the default paths back afterwards. Results come in two forms:
 * service() gives a raw wait status such as 3 << 8, while runCmd() gives the plain exit code.
 */
#include "util/DaemonUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"
#include "util/RuntimeTestSupport.h"

using LogNameSpace::esError;
using LogNameSpace::esInfo;
using testsupport::TempDir;

TEST(DaemonUtil, InitialLogWritesAnInfoLineOfMain) {
    TempDir dir;
    std::string path = dir.file("start.log");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    initialLog(f, "Starting %s - revision %s-%s", "quorind", "1.0", "7");
    // Closing flushes the stream, so the text is in the file before it is read back.
    fclose(f);
    std::string text = kelvo_test::readFile(path);
    // Guards the substr below, which throws if the text is shorter than 16 characters; those first
    // 16 are not compared.
    ASSERT_GT(text.size(), 16u);
    EXPECT_EQ(text.substr(16), " [Info   ] Main: Starting quorind - revision 1.0-7\n");
}

TEST(DaemonUtil, PidFileIsRewrittenLockedAndRefusedToASecondProcess) {
    TempDir dir;
    std::string pidFile = dir.file("quorind.pid");
    // The old text is longer than the new process id and has a second line, so the final
    // comparison fails unless the file is truncated before writing.
    kelvo_test::writeFile(pidFile, "999999999\nleftover\n", 0600);  // from a process that has ended
    CapturingLogger log;
    ASSERT_TRUE(createPidFile("quorind", pidFile.c_str(), &log));
    EXPECT_TRUE(log.contains(esInfo, "Created PIDFile " + pidFile + "."));

    // Record locks are per process, so only another process sees this one
    // held; and closing any descriptor of the file here would drop the lock,
    // so the file is read only afterwards.
    EXPECT_EXIT(
        {
            CapturingLogger second;
            bool ok = createPidFile("quorind-2", pidFile.c_str(), &second);
            _exit(!ok && second.contains(esError, "PID file '" + pidFile +
                                                      "' is locked; probably 'quorind-2' is already running")
                      ? 0
                      : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(kelvo_test::readFile(pidFile), std::to_string(getpid()) + "\n");
}

// Nothing but a regular file reached without a link takes the process id,
// and nothing under the name holds the start: each refusal names the kind.
TEST(DaemonUtil, PidFileMustBeARegularFileReachedWithoutALink) {
    TempDir dir;
    std::string victim = dir.file("victim");
    kelvo_test::writeFile(victim, "keep\n");
    // The target is an ordinary regular file, so the link itself is the only ground for refusal,
    // and the last check shows that nothing was written through it.
    ASSERT_EQ(symlink(victim.c_str(), dir.file("link.pid").c_str()), 0);
    struct Case {
        std::string path;
        std::string refusal;
    };
    // The number in parentheses is the Linux errno: 40 is ELOOP, 22 EINVAL, 21 EISDIR and 2
    // ENOENT.
    std::vector<Case> cases = {
        {dir.file("link.pid"), "not a regular file (a symbolic link) (40)"},
        {"/dev/zero", "not a regular file (a character device) (22)"},
        {dir.file("missing/x.pid"), "No such file or directory (2)"},
    };
    for (const testsupport::OddFile& odd : testsupport::ODD_FILES) {
        const std::string path = dir.file(std::string("odd-") + std::to_string(&odd - testsupport::ODD_FILES));
        ASSERT_TRUE(odd.make(path)) << odd.what;
        const bool isDir = std::string(odd.kind) == "a directory";
        // A link is reported as a link whatever it leads to, because it is not followed; only then
        // does the kind decide between 21 for a directory and 22 for the rest.
        cases.push_back({path, std::string("not a regular file (") + (odd.link ? "a symbolic link" : odd.kind) + ") (" +
                                   (odd.link ? "40" : isDir ? "21" : "22") + ")"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CapturingLogger log;
        bool timedOut = false;
        const bool created = testsupport::callWithin(std::chrono::seconds(5), c.path, timedOut,
                                                     [&] { return createPidFile("quorind", c.path.c_str(), &log); });
        EXPECT_FALSE(timedOut) << "the open waited";
        EXPECT_FALSE(created);
        EXPECT_EQ(log.lines(), (std::vector<CapturingLogger::Line>{
                                   {esError, "Could not open PID file " + c.path + ": " + c.refusal}}));
    }
    EXPECT_EQ(kelvo_test::readFile(victim), "keep\n");
}

TEST(DaemonUtil, DaemonizeDetachesIntoANewSession) {
    // The detached process is a grandchild that this test cannot wait for, so it reports through a
    // pipe.
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // Set to a value other than the expected one, so the 22 in the report can only come from
        // daemonize().
        umask(077);
        // The started process ends with 0 inside daemonize(); code 3 would reach the waitpid below
        // if the call returned false in it.
        if (!daemonize(stderr)) _exit(3);
        // Now in the detached grandchild: report what it looks like.
        struct stat null, s0, s1, s2;
        stat("/dev/null", &null);
        fstat(0, &s0);
        fstat(1, &s1);
        fstat(2, &s2);
        // umask() can only be read by setting it, and it returns the previous mask.
        mode_t mask = umask(0);
        char text[128];
        int n = snprintf(text, sizeof text, "%d %d %d %d %d %o\n", getsid(0) == getpid() ? 1 : 0,
                         s0.st_rdev == null.st_rdev, s1.st_rdev == null.st_rdev, s2.st_rdev == null.st_rdev,
                         getppid() != getpid(), static_cast<unsigned>(mask));
        if (write(report[1], text, static_cast<size_t>(n)) < 0) _exit(4);
        // _exit leaves without running the test framework's exit handlers in this copy of the
        // process.
        _exit(0);
    }
    // The parent must give up its write end, or read would never report the end of the pipe.
    close(report[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);  // the started process ends with 0

    std::string text;
    pollfd pfd{report[0], POLLIN, 0};
    char buf[128];
    // Waits at most five seconds for each piece, so a grandchild that never reports fails the
    // comparison instead of hanging the test. A read of 0 means that the last writer has closed.
    while (poll(&pfd, 1, 5000) > 0) {
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    // In order: leader of its own session, descriptors 0, 1 and 2 on /dev/null, a parent other
    // than itself, and the umask in octal.
    EXPECT_EQ(text, "1 1 1 1 1 22\n");
}

namespace {

// A fake service tree: executables record how they were called and exit 3.
class ServiceFixture : public testing::Test {
protected:
    // May be called again within a test: mkdir then fails on the existing directories, which is
    // ignored, and the same paths are set once more.
    void SetUp() override {
        for (const char* d : {"init.d", "sbin", "bin", "usr_sbin", "usr_bin"}) mkdir(dir.file(d).c_str(), 0755);
        ServiceManagerPaths paths;
        paths.initDir = dir.file("init.d") + "/";
        // The order of this list is the search order that the tests below expect.
        paths.binDirs = {dir.file("sbin"), dir.file("bin"), dir.file("usr_sbin"), dir.file("usr_bin")};
        setServiceManagerPaths(paths);
    }
    // The paths are process-wide state, so they are reset for tests outside this fixture.
    void TearDown() override { setServiceManagerPaths(ServiceManagerPaths()); }

    // The script writes its own path and each argument in brackets, which makes the argument
    // boundaries visible. It appends, so a second program run by mistake would add a line, and
    // exit code 3 cannot be taken for a success.
    void fake(const std::string& relPath, mode_t mode = 0700) {
        kelvo_test::writeFile(dir.file(relPath),
                              "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done >> '" + record() +
                                  "'\necho >> '" + record() + "'\nexit 3\n",
                              mode);
    }
    std::string record() const { return dir.file("record"); }
    std::string called() const { return kelvo_test::readFile(record()); }

    TempDir dir;
};

}  // namespace

TEST_F(ServiceFixture, InitScriptWinsAndRunsAlone) {
    fake("init.d/quorind");
    fake("sbin/systemctl");
    // A wait status holds the exit code in its second byte, so 3 becomes 768.
    EXPECT_EQ(service("quorind", "restart"), 3 << 8);
    EXPECT_EQ(called(), "[" + dir.file("init.d/quorind") + "][restart]\n");
}

TEST_F(ServiceFixture, SearchOrder) {
    struct Case {
        std::vector<std::pair<std::string, mode_t>> files;
        std::string expected;  // relative program path and arguments, or "" for none
    };
    // systemctl in any directory goes before service in any: usr_bin/systemctl wins over
    // sbin/service. Within one name the directory order decides, and a file its owner may not
    // execute is passed over. The arguments differ too: systemctl gets the action and then the
    // unit, service gets the name and then the action.
    const std::vector<Case> cases = {
        // only the owner-execute bit counts
        {{{"init.d/quorind", 0011}, {"usr_bin/systemctl", 0700}}, "usr_bin/systemctl][stop][quorind.service"},
        {{{"sbin/systemctl", 0700}, {"usr_bin/systemctl", 0700}}, "sbin/systemctl][stop][quorind.service"},
        {{{"sbin/service", 0700}, {"usr_bin/systemctl", 0700}}, "usr_bin/systemctl][stop][quorind.service"},
        {{{"sbin/systemctl", 0600}, {"bin/service", 0700}}, "bin/service][quorind][stop"},
        {{{"usr_sbin/service", 0700}, {"usr_bin/service", 0700}}, "usr_sbin/service][quorind][stop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        SetUp();
        for (const auto& f : c.files) fake(f.first, f.second);
        EXPECT_EQ(service("quorind", "stop"), 3 << 8);
        // The expected text carries the inner "][" itself, so one outer pair of brackets completes
        // the line.
        EXPECT_EQ(called(), "[" + dir.file(c.expected) + "]\n");
        // All rows share one directory, so files left over from a row could win the search in the
        // next one.
        for (const auto& f : c.files) unlink(dir.file(f.first).c_str());
        unlink(record().c_str());
    }
}

// -1 is no wait status of a program that ran, so a caller can tell that nothing was found.
TEST_F(ServiceFixture, NoServiceManagerGivesMinusOne) { EXPECT_EQ(service("quorind", "restart"), -1); }

TEST_F(ServiceFixture, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    fake("sbin/systemctl");
    std::string marker = dir.file("injected");
    // A shell would split this at the semicolon and create the marker file. The record must show
    // it as one single argument.
    EXPECT_EQ(service("quorind", "restart; touch " + marker), 3 << 8);
    EXPECT_EQ(called(), "[" + dir.file("sbin/systemctl") + "][restart; touch " + marker + "][quorind.service]\n");
    EXPECT_FALSE(fileExists(marker));
}

TEST_F(ServiceFixture, ManagerThatCannotBeExecutedGivesExitCode127) {
    // Owner-executable, but its interpreter is missing: as a shell reports it.
    kelvo_test::writeFile(dir.file("sbin/systemctl"), "#!/nonexistent/interpreter\n", 0700);
    // The file passes the search, and only the exec fails.
    EXPECT_EQ(service("quorind", "restart"), 127 << 8);
}

TEST(DaemonUtil, RunCmdReturnsTheExitCodeAndLogsTheOutput) {
    // The output stands escaped in its one log line: line ends and terminal
    // sequences cannot start lines of their own or act on a terminal.
    struct Case {
        const char* cmd;
        // A command killed by a signal reports 128 plus the signal number, 143 for SIGTERM, as
        // shells do.
        int rc;
        const char* output;
    };
    // The expected outputs are raw strings, so \x0a stands for four visible characters and not a
    // line end. awk's %c turns 27 and 7 into the escape and bell bytes.
    const Case cases[] = {
        {"echo first; echo second; exit 3", 3, R"(first\x0asecond\x0a)"},
        {"echo ok", 0, R"(ok\x0a)"},
        {"echo killed; kill -TERM $$", 128 + SIGTERM, R"(killed\x0a)"},  // death by signal is a failure
        {"awk 'BEGIN { printf \"%c]0;owned%c%c[2J\", 27, 7, 27 }'", 0, R"(\x1b]0;owned\x07\x1b[2J)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        CapturingLogger log;
        EXPECT_EQ(runCmd(c.cmd, &log), c.rc);
        EXPECT_EQ(log.lines(), (std::vector<CapturingLogger::Line>{
                                   {esInfo, std::string("Running external command: ") + c.cmd},
                                   {esInfo, "Received rc=" + std::to_string(c.rc) + ", output=" + c.output},
                               }));
    }
}

TEST(DaemonUtil, CreateDirIfNeeded) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("rwx").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("readonly").c_str(), 0500), 0);
    kelvo_test::writeFile(dir.file("file"), "x");
    EXPECT_TRUE(createDirIfNeeded(dir.file("rwx").c_str()));
    EXPECT_FALSE(createDirIfNeeded(dir.file("readonly").c_str()));
    EXPECT_FALSE(createDirIfNeeded(dir.file("file").c_str()));
    // Only the last directory is created; a missing parent is a failure.
    EXPECT_FALSE(createDirIfNeeded(dir.file("missing/sub").c_str()));

    struct stat st;
    ASSERT_EQ(stat(dir.file("readonly").c_str(), &st), 0);
    // An existing directory that does not fit is refused, not repaired. The mask 07777 removes the
    // file type bits from the mode.
    EXPECT_EQ(st.st_mode & 07777, 0500u);  // left as it was

    // The mode of a new directory depends on the umask, so it is fixed for this call and put back
    // at once. 022 takes nothing from 0750, whereas a request for 0777 would show as 0755.
    mode_t old = umask(022);
    EXPECT_TRUE(createDirIfNeeded(dir.file("new").c_str()));
    umask(old);
    ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST(DaemonUtil, FileExists) {
    TempDir dir;
    kelvo_test::writeFile(dir.file("f"), "");
    EXPECT_TRUE(fileExists(dir.file("f")));
    // A directory counts as existing as well, so true does not mean that the path can be read as a
    // file.
    EXPECT_TRUE(fileExists(dir.path()));
    EXPECT_FALSE(fileExists(dir.file("nope")));
}
