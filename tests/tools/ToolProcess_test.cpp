// The two programs run as processes: exit statuses, exact standard error,
// the service manager's calls and the lock between concurrent runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "tools/TelvarctlProcess.h"
#include "util/WriteAll.h"

namespace {

using tooltest::fixture;
using tooltest::RUN_LIMIT;
using tooltest::TELVARCTL;
using tooltest::TelvarctlProcess;
// Starts telvarctl and telvarcfg as child processes and checks what a caller can see of them: exit
// status, both output streams, calls to the service manager and files left behind. Most telvarctl
// tests share a fixture that gives each test a fresh node directory as the tool's working
// directory. Where two processes have to meet, the test holds one at a known point with a FIFO
// gate or a lock and checks the state before letting it go on. The last tests vary where input
// comes from and where output goes: a device, a pipe and a full disk.
const std::string TELVARCFG = std::string(KELVO_BINARY_DIR) + "/telvarcfg";

// The program is named by the path it was started with, so callers pass the same string they run.
// The tabs are part of the expected text, since lines are compared exactly.
std::vector<std::string> usageLines(const std::string& prog) {
    return {"Usage: \t" + prog + " disable",
            "       \t" + prog + " enable | update nodeNumber nodeName cfgFileExtractedFromCfgrfs [nodeRoles]",
            "\t nodeNumber - the Vesk node ID of this node.",
            "\t nodeName - the Vesk node name of this node.",
            "\t cfgFileExtractedFromCfgrfs - path and filename of the sensors configuration file.",
            "\t nodeRoles - a comma-separated list of this node's node classes."};
}

// The three runs build on each other in one directory: the first writes the configuration, the
// second finds it already up to date, and the third removes it.
TEST_F(TelvarctlProcess, EnableRerunAndDisable) {
    testsupport::ProgramResult first = run({"enable", "7", "NodeA", fixture("cluster.cfg"), "GroupX"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, "");
    EXPECT_NE(testsupport::readText(dir.file("KelvoSensors.cfg")).find("colCandidates"), std::string::npos);

    testsupport::ProgramResult again = run({"update", "7", "NodeA", fixture("cluster.cfg"), "GroupX"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Still the one call of the first run: the same input gives the same text, and an unchanged
    // file causes no restart.
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});

    testsupport::ProgramResult off = run({"disable"});
    EXPECT_EQ(off.exitCode, 0) << off.err;
    // The record of calls grows over the whole test, so the first restart is expected here again,
    // before the stop.
    EXPECT_EQ(serviceManager.calls(), (std::vector<std::string>{"restart quorind.service", "stop quorind.service"}));
    EXPECT_EQ(testsupport::listDir(dir.path()), (std::vector<std::string>{"service-calls", "systemctl"}));
}

// One failing run and all that is expected of it. The arguments leave out the program's path,
// which run() puts in front.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;  // written into the node directory first
    std::vector<std::string> messages;                        // standard error without time stamps
    // When true, the usage text is expected after the messages; it is added in the test because it
    // contains the program's path.
    bool usage;
    // Empty where the run must fail before it gets as far as the service manager.
    std::vector<std::string> calls;
};

// A wait status holds the exit code in its second byte, so a 1 in service-rc is reported as 1 *
// 256 = 256 and a 2 as 2 * 256 = 512. The command line rows each break one thing: "Enable" comes
// with enough parameters, so only the word itself can be refused.
const FailureCase FAILURE_CASES[] = {
    {"no_command", {}, {}, {"Insufficient number of parameters!"}, true, {}},
    {"capital_command_word", {"Enable", "7", "n", "c.cfg"}, {}, {"Unknown command line option!"}, true, {}},
    {"enable_short", {"enable", "7", "n"}, {}, {"Insufficient number of parameters for cmd enable!"}, true, {}},
    {"unreadable_input", {"enable", "7", "n", "missing.cfg"}, {},
     {"Could not open configuration file missing.cfg for reading."}, false, {}},
    {"unknown_key", {"enable", "7", "n", "bad.cfg"}, {{"bad.cfg", "bogus = 1\n"}},
     {"Unknown identifier \"bogus\", line 1 in configuration file bad.cfg"}, false, {}},
    {"no_candidates", {"enable", "7", "n", "c.cfg"}, {{"c.cfg", "colRedundancy = 1\n"}},
     {"Collector candidate list is empty!"}, false, {}},
    {"candidate_without_host", {"enable", "7", "n", "c.cfg"}, {{"c.cfg", "colCandidates = \":\"\n"}},
     {"Collector candidate \":\" names no host."}, false, {}},
    {"restart_fails", {"enable", "7", "n", "c.cfg"}, {{"c.cfg", "colCandidates = \"h\"\n"}, {"service-rc", "1\n"}},
     {"could not restart quorind (rc=256)"}, false, {"restart quorind.service"}},
    {"stop_fails", {"disable"}, {{"service-rc", "2\n"}}, {"could not stop quorind (rc=512)"}, false,
     {"stop quorind.service"}},
};

// Joins the fixture with the table; GoogleTest makes a new object for each row, so no row sees
// another's files.
class TelvarctlFailures : public TelvarctlProcess, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TelvarctlFailures, ExitStatus255AndExactMessages) {
    const FailureCase& c = GetParam();
    // The files have to be there before the run, which finds them by relative name because the
    // node directory is its working directory.
    for (const auto& file : c.files) ASSERT_TRUE(dir.write(file.first, file.second));
    testsupport::ProgramResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 255);
    std::vector<std::string> expected = c.messages;
    if (c.usage) {
        std::vector<std::string> usage = usageLines(TELVARCTL);
        expected.insert(expected.end(), usage.begin(), usage.end());
    }
    // Whole lists are compared, so an additional line on standard error fails the test as well as
    // a missing one.
    EXPECT_EQ(tooltest::messageLines(result.err), expected);
    EXPECT_EQ(serviceManager.calls(), c.calls);
    // Only the return value matters: the lock file must be gone after a failed run too. The output
    // string merely serves as a buffer here.
    EXPECT_FALSE(testsupport::readFile(dir.file("KelvoSensors.lck"), result.out));
}

INSTANTIATE_TEST_SUITE_P(Table, TelvarctlFailures, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

// The rewrite keeps what a write in place would: the link, the target's mode
// and (as root) its owner.
TEST_F(TelvarctlProcess, RewriteKeepsTheLinkModeAndOwnerOfTheConfigurationFile) {
    // The target lies in a directory of its own, so that the last check can tell whether a
    // temporary file stayed beside it.
    ASSERT_EQ(mkdir(dir.file("etc").c_str(), 0755), 0);
    ASSERT_TRUE(dir.write("etc/quorind.cfg", "colRedundancy = 1\n"));
    // Set explicitly because the mode of a newly created file depends on the umask.
    ASSERT_EQ(chmod(dir.file("etc/quorind.cfg").c_str(), 0640), 0);
    // Null when the test is not run as root or the system has no such user; the owner is then
    // neither changed nor checked. The entry is in storage owned by the C library, which a later
    // lookup may overwrite.
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (nobody != nullptr) {
        ASSERT_EQ(chown(dir.file("etc/quorind.cfg").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(symlink("etc/quorind.cfg", dir.file("KelvoSensors.cfg").c_str()), 0);

    testsupport::ProgramResult result = run({"enable", "7", "NodeA", fixture("cluster.cfg")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});
    struct stat st;
    // lstat looks at the link itself and the stat below at its target. A rename onto the link's
    // own path would fail the first check.
    ASSERT_EQ(lstat(dir.file("KelvoSensors.cfg").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("etc/quorind.cfg").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-ID and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (nobody != nullptr) {
        EXPECT_EQ(st.st_uid, nobody->pw_uid);
        EXPECT_EQ(st.st_gid, nobody->pw_gid);
    }
    EXPECT_NE(testsupport::readText(dir.file("etc/quorind.cfg")).find("colCandidates"), std::string::npos);
    EXPECT_EQ(testsupport::listDir(dir.file("etc")), std::vector<std::string>{"quorind.cfg"});
}

// A run killed inside its write leaves its temporary file beside the
// configuration; the next run, enable or disable, removes it and says so.
// Files only named alike stay, the name an earlier version gave included.
TEST_F(TelvarctlProcess, TheNextRunRemovesATemporaryFileLeftByAKilledOne) {
    // Both commands use one directory, so disable starts with the configuration that enable wrote
    // and must delete it along with the leftover.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"enable", "7", "NodeA", fixture("cluster.cfg")}, std::vector<std::string>{"disable"}}) {
        SCOPED_TRACE(args[0]);
        // Planted anew for each command, since the run before removed it. The text stops inside a
        // quoted value, as an interrupted write might.
        ASSERT_TRUE(dir.write(".KelvoSensors.cfg.telvarctl-K1lLed", "colCandidates = \"h"));
        ASSERT_TRUE(dir.write("KelvoSensors.cfg.tmpK1lLed", "an earlier version's, or another program's"));
        ASSERT_TRUE(dir.write("KelvoSensors.cfg.tmp-mine", "not a temporary file of the tool"));
        testsupport::ProgramResult result = run(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::vector<std::string> lines = tooltest::messageLines(result.err);
        // The notice of the removal must be the only line, so the run itself has to be silent.
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_NE(lines[0].find("[Info   ]: Removed ./.KelvoSensors.cfg.telvarctl-K1lLed, a temporary file left by an "
                                "earlier run that was stopped"),
                  std::string::npos)
            << lines[0];
        // Listed in byte order: '-' (0x2d) sorts before 'K' (0x4b), which puts tmp-mine ahead of
        // tmpK1lLed. The plain configuration name is a prefix of both and goes first, but it is
        // there only after enable.
        std::vector<std::string> names = {"KelvoSensors.cfg.tmp-mine", "KelvoSensors.cfg.tmpK1lLed", "service-calls",
                                          "systemctl"};
        if (args[0] == "enable") names.insert(names.begin(), "KelvoSensors.cfg");
        EXPECT_EQ(testsupport::listDir(dir.path()), names);
    }
}

// Two runs that do not share a lock file (here: each its own folder, the
// second reaching the first one's configuration through a link) write the
// same file at once: neither removes the other's temporary file, and both
// finish.
TEST_F(TelvarctlProcess, RunsWithoutACommonLockLeaveEachOthersTemporaryFile) {
    testsupport::TempDir other("telvarctl-proc");
    tooltest::FakeServiceManager otherServices(other.path());
    ASSERT_TRUE(dir.write("KelvoSensors.cfg", "colRedundancy = 1\n"));
    // The link holds the full path, because a relative one would be resolved in the second folder.
    ASSERT_EQ(symlink(dir.file("KelvoSensors.cfg").c_str(), other.file("KelvoSensors.cfg").c_str()), 0);
    const std::vector<std::string> enable = {TELVARCTL, "enable", "7", "NodeA", fixture("cluster.cfg")};

    // The gate must exist before the first run starts, so that the run finds it in its working
    // directory and stops there.
    tooltest::FifoGate pause(dir.file("write-pause"));
    ASSERT_TRUE(pause.ok());
    tooltest::RunningProgram first(enable, dir.path());
    ASSERT_TRUE(pause.waitForProgram(std::chrono::seconds(20)));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    const auto isTemporary = [](const std::string& name) { return name.rfind(".KelvoSensors.cfg.telvarctl-", 0) == 0; };
    const std::vector<std::string> inFlight = testsupport::listDir(dir.path());
    // Without exactly one temporary file at this point the rest of the test would prove nothing.
    ASSERT_EQ(std::count_if(inFlight.begin(), inFlight.end(), isTemporary), 1);

    // Runs from start to end while the first one stands still. Its own folder has no write-pause,
    // so nothing holds it.
    const testsupport::ProgramResult second = testsupport::runProgram(enable, RUN_LIMIT, other.path());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err, "");
    // An unchanged listing also shows that the second run, which writes into this folder through
    // the link, took its own temporary file away.
    EXPECT_EQ(testsupport::listDir(dir.path()), inFlight) << "the first run's file is still there";

    pause.release();
    EXPECT_EQ(first.finish(RUN_LIMIT), 0) << first.errors();
    EXPECT_EQ(first.errors(), "");
    // Each run restarts the service of its own folder, once.
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});
    EXPECT_EQ(otherServices.calls(), std::vector<std::string>{"restart quorind.service"});
    EXPECT_EQ(testsupport::listDir(dir.path()),
              (std::vector<std::string>{"KelvoSensors.cfg", "service-calls", "systemctl", "write-pause"}));
    EXPECT_NE(testsupport::readText(dir.file("KelvoSensors.cfg")).find("colCandidates"), std::string::npos);
}

// The test takes the lock the tool uses, starts a run, and checks that nothing happens until the
// lock is given up.
TEST_F(TelvarctlProcess, AHeldLockMakesARunWait) {
    // A lock taken with flock belongs to the open file, which a child would share through an
    // inherited descriptor; closing it on exec keeps the lock with the test.
    int held = open(dir.file("KelvoSensors.lck").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    struct stat st;
    // The inode number is how the wait below recognises this lock file among the locks that
    // processes are waiting for.
    ASSERT_EQ(fstat(held, &st), 0);

    testsupport::ProgramResult result;
    // A thread is needed because run() returns only when the program has ended, and it cannot end
    // while the lock is held.
    std::thread waiting([&] { result = run({"enable", "7", "NodeA", fixture("cluster.cfg")}); });
    // Waiting for a process seen to be blocked on the lock makes the next checks speak of a run
    // that has started, which a fixed pause could not ensure.
    bool blocked = testsupport::waitUntil([&] { return tooltest::flockWaiterOn(st.st_ino); }, std::chrono::seconds(20));
    // Not an ASSERT: returning from here would destroy a thread that has not been joined, and that
    // ends the whole test program.
    EXPECT_TRUE(blocked);
    EXPECT_TRUE(serviceManager.calls().empty());
    EXPECT_FALSE(testsupport::readFile(dir.file("KelvoSensors.cfg"), result.out));
    // The lock must be released before the join, because the thread finishes only after the run
    // has got it.
    flock(held, LOCK_UN);
    close(held);
    waiting.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});
    EXPECT_FALSE(testsupport::readFile(dir.file("KelvoSensors.lck"), result.out));
}

// Three runs of telvarcfg: a listing, a refused change and a wrong combination of options. Results
// go to standard output and complaints to standard error, never both in the runs checked for it.
TEST(TelvarcfgProcess, PrintsOnStandardOutputAndFailsWith255) {
    testsupport::ProgramResult shown = testsupport::runProgram({TELVARCFG, "-t", "-f", fixture("cluster.cfg")}, RUN_LIMIT);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, "coll1:4739\ncoll2\ncoll3:9000\n");
    EXPECT_EQ(shown.err, "");

    testsupport::ProgramResult failed =
        testsupport::runProgram({TELVARCFG, "-f", fixture("cluster.cfg"), "cpu.period=5"}, RUN_LIMIT);
    EXPECT_EQ(failed.exitCode, 255);
    EXPECT_EQ(failed.out, "");
    // Sensor names are matched with their case: "cpu" is refused here, while other tests in this
    // file set CPU.period.
    EXPECT_EQ(tooltest::messageLines(failed.err), std::vector<std::string>{"Unknown sensor: cpu"});

    testsupport::ProgramResult usage = testsupport::runProgram({TELVARCFG, "-s", "-t"}, RUN_LIMIT);
    EXPECT_EQ(usage.exitCode, 255);
    // Only the beginning of the usage text is fixed, so options may be added below it without
    // touching this test.
    EXPECT_EQ(usage.err.rfind("usage: " + TELVARCFG + " -h\n", 0), 0u);
}

// /dev/zero would feed a tool without end: it fails at once with a line, and
// nothing is printed.
TEST(ToolsReadingADevice, FailAtOnce) {
    testsupport::TempDir dir("tools-device");
    const std::string device = "/dev/zero";
    const std::string cluster = fixture("cluster.cfg");
    const std::string refused =
        "Could not open configuration file " + device + " for reading: not a regular file (a character device).";
    // The device takes each place where a tool reads a file. When it is the main file of
    // telvarcfg, a second, general line follows the cause.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> messages;
    } runs[] = {
        {{TELVARCFG, "-f", cluster, "-a", device}, {refused}},
        {{TELVARCFG, "-f", device, "-t"}, {refused, "Could not read configuration file " + device}},
        {{TELVARCTL, "enable", "7", "NodeA", device}, {refused}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[1] + " " + run.args[2]);
        tooltest::FakeServiceManager serviceManager(dir.path());
        testsupport::ProgramResult result = testsupport::runProgram(run.args, RUN_LIMIT, dir.path());
        // Tells a tool that gave up by itself from one that read on until the time limit stopped
        // it.
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(tooltest::messageLines(result.err), run.messages);
        EXPECT_TRUE(serviceManager.calls().empty());
    }
}

// Writes text into a pipe on a thread of its own, in two pieces with a pause
// between (the reader meets an empty pipe whose writer is still there), then
// closes it. A FIFO is opened once its reader has opened it, at most within
// RUN_LIMIT.
class PipeWriter {
public:
    // For a pipe that is open already: the thread finds the handle set and goes straight to
    // writing.
    PipeWriter(FdHandle writeEnd, std::string text) : writer(std::move(writeEnd)) { start(std::move(text)); }
    // Only the path is kept here. Opening is left to the thread, so the constructor returns and
    // the caller can start the reader.
    PipeWriter(const std::string& fifo, std::string text) : fifoPath(fifo) { start(std::move(text)); }
    // Waits for the thread, which uses the members through its pointer to the object and so must
    // end before they do.
    ~PipeWriter() { thread.join(); }
    // The running thread holds the address of this object, so it may be neither copied nor moved.
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

private:
    void start(std::string text) {
        thread = std::thread([this, text] {
            if (!writer) writer = openFifoForWriting();
            // The second piece takes the odd byte: 5 bytes are sent as 2 and then 3.
            const size_t half = text.size() / 2;
            if (!writer || !writeAll(writer.get(), text.substr(0, half))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            writeAll(writer.get(), text.substr(half));
            // The reader gets its end of file only when the last write end is closed, so this must
            // not wait for the destructor.
            writer.reset();
        });
    }

    // Tries again until a reader has the FIFO open or the limit is reached; after the limit the
    // handle is empty and the thread ends without writing.
    FdHandle openFifoForWriting() const {
        FdHandle fd;
        // Without a reader the open fails (ENXIO) instead of waiting.
        testsupport::waitUntil(
            [&] {
                fd.reset(open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                return static_cast<bool>(fd);
            },
            RUN_LIMIT);
        // Non-blocking mode was wanted for the open only. Left on, a write to a full pipe would
        // fail with EAGAIN instead of waiting for the reader.
        if (fd) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    std::string fifoPath;
    FdHandle writer;
    std::thread thread;
};

// A pipe named on a tool's command line (/dev/stdin over a pipe, as a process
// substitution's /dev/fd/N is, or a FIFO) is read to its end, however long
// its writer takes: the run does what it does with a regular file.
TEST(ToolsReadingAPipe, ReadItToItsEndAsARegularFile) {
    const std::string cluster = fixture("cluster.cfg");
    const std::string additions = fixture("add_sensors.cfg");
    // Decides how the run gets its pipe: as an inherited standard input or as a FIFO opened by
    // name.
    enum class Pipe { Stdin, Fifo };
    const struct {
        const char* name;
        std::vector<std::string> args;  // "@" stands for the file read
        std::string file;
        Pipe pipe;
    } runs[] = {
        {"telvarctl_stdin", {TELVARCTL, "enable", "7", "NodeA", "@"}, cluster, Pipe::Stdin},
        {"telvarctl_fifo", {TELVARCTL, "enable", "7", "NodeA", "@"}, cluster, Pipe::Fifo},
        {"telvarcfg_cfg_stdin", {TELVARCFG, "--cfg-file", "@", "-t"}, cluster, Pipe::Stdin},
        {"telvarcfg_cfg_fifo", {TELVARCFG, "--cfg-file", "@", "CPU.period=5"}, cluster, Pipe::Fifo},
        {"telvarcfg_add_stdin", {TELVARCFG, "--cfg-file", cluster, "--add-sensors", "@"}, additions, Pipe::Stdin},
        {"telvarcfg_add_fifo", {TELVARCFG, "--cfg-file", cluster, "--add-sensors", "@"}, additions, Pipe::Fifo},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        // The regular file and the pipe get a node directory and a service manager each, so the
        // second run cannot find a configuration written by the first and skip its work.
        testsupport::TempDir plainDir("tools-plain"), pipeDir("tools-pipe");
        tooltest::FakeServiceManager plainService(plainDir.path()), pipeService(pipeDir.path());
        const std::string pipePath = run.pipe == Pipe::Stdin ? "/dev/stdin" : pipeDir.file("input.fifo");
        std::vector<std::string> plainArgs = run.args, pipeArgs = run.args;
        // Only an argument that is exactly "@" is replaced; one that merely contained the
        // character would stay.
        std::replace(plainArgs.begin(), plainArgs.end(), std::string("@"), run.file);
        std::replace(pipeArgs.begin(), pipeArgs.end(), std::string("@"), pipePath);

        // This run sets the standard: output, messages, service calls and configuration of the
        // piped run are compared with it, so no expected text is spelled out.
        testsupport::ProgramResult plain = testsupport::runProgram(plainArgs, RUN_LIMIT, plainDir.path());
        ASSERT_EQ(plain.exitCode, 0) << plain.err;

        testsupport::ProgramResult piped;
        if (run.pipe == Pipe::Stdin) {
            int ends[2];
            // Closing on exec matters for the write end: a child that inherited it would keep its
            // own input open and never see the end of it.
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            FdHandle readEnd(ends[0]);
            // The writer is created before the program, yet cannot hold it up, as it works on its
            // own thread. It is joined at the end of this block, before the read end is closed.
            PipeWriter writer(FdHandle(ends[1]), testsupport::readText(run.file));
            piped = testsupport::runProgram(pipeArgs, RUN_LIMIT, pipeDir.path(), "", readEnd.get());
        } else {
            // The FIFO must exist before both the writer and the tool look for it.
            ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0);
            PipeWriter writer(pipePath, testsupport::readText(run.file));
            piped = testsupport::runProgram(pipeArgs, RUN_LIMIT, pipeDir.path());
        }
        EXPECT_FALSE(piped.timedOut);
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(piped.out, plain.out);
        EXPECT_EQ(tooltest::messageLines(piped.err), tooltest::messageLines(plain.err));
        EXPECT_EQ(pipeService.calls(), plainService.calls());
        std::string plainCfg, pipeCfg;
        // Comparing the return values too catches a file that is there on one side only, while a
        // mode that writes none on either side passes.
        EXPECT_EQ(testsupport::readFile(plainDir.file("KelvoSensors.cfg"), plainCfg),
                  testsupport::readFile(pipeDir.file("KelvoSensors.cfg"), pipeCfg));
        EXPECT_EQ(pipeCfg, plainCfg);
    }
}

// A caller that redirects the output into a file must learn that it is short.
TEST(TelvarcfgProcess, OutputThatCannotBeWrittenFailsEveryMode) {
    const std::string cluster = fixture("cluster.cfg");
    // One command line for each way telvarcfg produces output.
    const std::vector<std::vector<std::string>> runs = {{TELVARCFG, "-f", cluster, "-c", "h1"},
                                                        {TELVARCFG, "-f", cluster, "CPU.period=5"},
                                                        {TELVARCFG, "-f", fixture("node.cfg"), "-s"},
                                                        {TELVARCFG, "-f", cluster, "-t"}};
    for (const std::vector<std::string>& args : runs) {
        // The fourth word is what tells the runs apart: "-c", "CPU.period=5", "-s" and "-t".
        SCOPED_TRACE(args[3]);
        // The same command first runs with its output captured, which shows that it works and has
        // something to print; otherwise the failure below could have another cause.
        testsupport::ProgramResult ok = testsupport::runProgram(args, RUN_LIMIT);
        EXPECT_EQ(ok.exitCode, 0) << ok.err;
        EXPECT_NE(ok.out, "");
        // Linux fails each write to /dev/full with ENOSPC. Buffered output may meet that error
        // only when it is flushed, so a tool has to check then, before it picks its exit status.
        testsupport::ProgramResult full = testsupport::runProgram(args, RUN_LIMIT, "", "/dev/full");
        EXPECT_EQ(full.exitCode, 255);
        EXPECT_EQ(tooltest::messageLines(full.err), std::vector<std::string>{"Could not write output: No space left on device"});
    }
}

}  // namespace
