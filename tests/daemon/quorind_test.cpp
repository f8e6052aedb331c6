// quorind as a process: the real program, a temporary directory and a
// loopback collector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/IpfixStreamChecker.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::TempDir;
using testsupport::TestCollector;

const std::string QUORIND = KELVO_BINARY_DIR "/quorind";
// The same program with a sensor ("TestSensor1") whose poll never returns.
const std::string QUORIND_HANGING = KELVO_BINARY_DIR "/quorind_testsensors";

// Polls cond every 20 ms until it holds or the time is up.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string readText(const std::string& path) {
    std::string text;
    testsupport::readFile(path, text);
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

bool processGone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    // A detached daemon is not our child; once ended it may linger as a zombie.
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Data messages of the named sensor in a collector's bytes.
size_t dataMessagesOf(const std::string& bytes, const std::string& sensor) {
    testsupport::IpfixStreamChecker::Options options;
    options.allowPartialTail = true;
    testsupport::IpfixStreamChecker checker(options);
    testsupport::IpfixConnection conn = checker.check(bytes);
    size_t n = 0;
    for (const testsupport::IpfixMessage& m : conn.messages) {
        bool found = false;
        for (const testsupport::IpfixSet& set : m.sets) {
            if (!set.isDataSet() || set.records.empty()) continue;
            int idx = set.dataTemplate.fieldIndex(101);
            if (idx >= 0 && set.records[0].str(static_cast<size_t>(idx)) == sensor) found = true;
        }
        if (found) ++n;
    }
    return n;
}

// A daemon started in the test's directory, its output in files there.
class Daemon {
public:
    Daemon(const TempDir& d, const std::string& program) : dir(d), binary(program) {}
    ~Daemon() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {binary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir.file("stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir.file("stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // Exit code (128 + signal when killed by one), or -1 when it did not end in time.
    int waitExit(std::chrono::milliseconds timeout) {
        int status = 0;
        bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
        if (!ended) return -1;
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void signal(int sig) { kill(pid, sig); }
    pid_t getPid() const { return pid; }
    std::string out() const { return readText(dir.file("stdout")); }
    std::string err() const { return readText(dir.file("stderr")); }

private:
    const TempDir& dir;
    std::string binary;
    pid_t pid = -1;
    bool reaped = false;
};

class QuorindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(collector.start());
        configPath = dir.file("quorind.cfg");
        logPath = dir.file("quorind.log");
        pidPath = dir.file("quorind.pid");
    }

    // A configuration exporting to the test collector; extra lines are appended.
    std::string configText(const std::string& sensors, const std::string& extra = "") const {
        return "collectors = { host = \"127.0.0.1\" port = \"" + std::to_string(collector.port()) + "\" }\n" +
               "daemonize = F\nlogfile = \"" + logPath + "\"\nloglevel = \"info\"\npiddir = \"" + dir.path() +
               "\"\ndelay_initial_poll = F\nsensors = " + sensors + "\n" + extra;
    }
    // Replaces the file in one step, so a reload never reads half of it.
    void writeConfig(const std::string& text) {
        const std::string tmp = configPath + ".new";
        ASSERT_TRUE(testsupport::writeFile(tmp, text));
        ASSERT_EQ(rename(tmp.c_str(), configPath.c_str()), 0);
    }
    std::string log() const { return readText(logPath); }
    bool waitForLog(const std::string& part, std::chrono::milliseconds timeout = 5000ms) const {
        return waitUntil([&] { return contains(log(), part); }, timeout);
    }
    bool waitForData(const std::string& sensor, size_t messages, std::chrono::milliseconds timeout = 8000ms) {
        return waitUntil([&] { return dataMessagesOf(collector.allBytes(), sensor) >= messages; }, timeout);
    }
    void expectCleanStream() {
        testsupport::IpfixStreamChecker::Options options;
        options.allowPartialTail = true;
        testsupport::IpfixStreamChecker checker(options);
        checker.checkAll({collector.bytes(0)});
        EXPECT_TRUE(checker.ok()) << checker.errorText();
    }
    // Stops the daemon with SIGTERM and expects a clean end.
    void stop(Daemon& d) {
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(8000ms), 0);
        EXPECT_TRUE(contains(log(), "Main: Stopping sensor main"));
        EXPECT_TRUE(contains(log(), "Main: Sensor main stopped"));
        struct stat st;
        EXPECT_NE(stat(pidPath.c_str(), &st), 0) << "PID file left behind";
    }

    TempDir dir{"kelvo-quorind"};
    TestCollector collector;
    std::string configPath;
    std::string logPath;
    std::string pidPath;
};

struct ConfigError {
    const char* what;
    const char* file;                   // configuration text; null = no file
    std::vector<std::string> args;      // "<cfg>" stands for the configuration path
    std::vector<std::string> messages;  // on standard output; "<cfg>" as above
};

class QuorindConfigErrors : public QuorindTest, public ::testing::WithParamInterface<ConfigError> {};

TEST_P(QuorindConfigErrors, EndWithExitCode78BeforeAnyLog) {
    const ConfigError& c = GetParam();
    auto subst = [&](std::string s) {
        const size_t at = s.find("<cfg>");
        if (at != std::string::npos) s.replace(at, 5, configPath);
        return s;
    };
    if (c.file != nullptr) {
        ASSERT_TRUE(testsupport::writeFile(configPath, subst(c.file)));
    }
    std::vector<std::string> argv = {QUORIND};
    for (const std::string& a : c.args) argv.push_back(subst(a));
    testsupport::ProgramResult r = testsupport::runProgram(argv, 10000ms);
    ASSERT_TRUE(r.started) << r.err;
    EXPECT_EQ(r.exitCode, 78) << c.what << "\n" << r.out << r.err;
    for (const std::string& m : c.messages) EXPECT_TRUE(contains(r.out, subst(m))) << c.what << ": " << subst(m) << "\n" << r.out;
    struct stat st;
    EXPECT_NE(stat(logPath.c_str(), &st), 0) << c.what << ": log file written";
    EXPECT_NE(stat(pidPath.c_str(), &st), 0) << c.what << ": PID file written";
}

const char* const NO_COLLECTOR_HOST = "collectors = { host = \"\" port = \"4739\" }\nlogfile = \"<cfg>.log\"\n";

INSTANTIATE_TEST_SUITE_P(
    Table, QuorindConfigErrors,
    ::testing::Values(
        ConfigError{"missing file", nullptr, {"-C", "<cfg>"},
                    {"[Error  ]: Could not open configuration file <cfg> for reading.",
                     "[Error  ]: No collector host defined in <cfg>!"}},
        ConfigError{"missing file, -C joined to its path", nullptr, {"-C<cfg>"},
                    {"Could not open configuration file <cfg> for reading.", "No collector host defined in <cfg>!"}},
        ConfigError{"malformed file", "collectors = { host = \"127.0.0.1\"\n", {"-C", "<cfg>"},
                    {"[Error  ]: Syntax Error on or before line", "in configuration file <cfg>"}},
        ConfigError{"unknown key", "collectors = { host = \"127.0.0.1\" }\nnosuchkey = 1\n", {"-C", "<cfg>"},
                    {"[Error  ]: Unknown identifier \"nosuchkey\", line 2 in configuration file <cfg>"}},
        ConfigError{"unknown option", "collectors = { host = \"127.0.0.1\" }\n", {"-C", "<cfg>", "-z"},
                    {"[Info   ]: Successfully read configuration from file <cfg>", "[Error  ]: Unknown option z."}},
        ConfigError{"no collector host", NO_COLLECTOR_HOST, {"-C", "<cfg>"},
                    {"[Error  ]: No collector host defined in <cfg>!"}}));

TEST_F(QuorindTest, ForegroundRunWritesTheStartLinesExportsAndStopsOnSigterm) {
    // Without a log file a foreground daemon logs to standard error.
    writeConfig(configText("{ name = \"Load\" period = 1 }", "logfile = \"\"\n"));
    Daemon d(dir, QUORIND);
    ASSERT_TRUE(d.start({"-C", configPath}));
    ASSERT_TRUE(waitUntil([&] { return contains(d.err(), "Main: Starting sensor main"); }, 5000ms)) << d.err();
    const std::string err = d.err();
    EXPECT_TRUE(contains(err, "[Info   ] Main: Starting " + QUORIND + " - revision 1.0.0-1")) << err;
    EXPECT_TRUE(contains(err, "[Info   ] Main: Created PIDFile " + pidPath + ".")) << err;
    EXPECT_EQ(readText(pidPath), std::to_string(d.getPid()) + "\n");
    EXPECT_TRUE(waitForData("Load", 2)) << d.err();
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(8000ms), 0);
    EXPECT_TRUE(contains(d.err(), "Main: Stopping sensor main"));
    EXPECT_TRUE(contains(d.err(), "Main: Sensor main stopped"));
    struct stat st;
    EXPECT_NE(stat(pidPath.c_str(), &st), 0);
    expectCleanStream();
}

TEST_F(QuorindTest, SyslogTargetPutsTheStartLineOnStandardErrorNotIntoAFile) {
    writeConfig(configText("{ name = \"Load\" period = 1 }", "logfile = \"syslog\"\n"));
    Daemon d(dir, QUORIND);
    ASSERT_TRUE(d.start({"-C", configPath}));
    ASSERT_TRUE(waitUntil([&] { return !readText(pidPath).empty(); }, 5000ms)) << d.err();
    EXPECT_TRUE(contains(d.err(), "Main: Starting " + QUORIND + " - revision 1.0.0-1")) << d.err();
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(8000ms), 0);
    struct stat st;
    EXPECT_NE(stat(dir.file("syslog").c_str(), &st), 0) << "a file named syslog was made";
}

TEST_F(QuorindTest, DaemonizedRunDetachesAndThePidFileHoldsTheDaemon) {
    writeConfig(configText("{ name = \"Load\" period = 1 }", "daemonize = T\n"));
    Daemon launcher(dir, QUORIND);
    ASSERT_TRUE(launcher.start({"-C", configPath}));
    EXPECT_EQ(launcher.waitExit(5000ms), 0);
    std::string pidText;
    ASSERT_TRUE(waitUntil([&] { pidText = readText(pidPath); return !pidText.empty(); }, 5000ms));
    const pid_t daemonPid = static_cast<pid_t>(std::stol(pidText));
    EXPECT_NE(daemonPid, launcher.getPid());
    EXPECT_EQ(kill(daemonPid, 0), 0);
    EXPECT_TRUE(waitForLog("Main: Starting sensor main")) << log();
    EXPECT_TRUE(contains(log(), "Main: Starting " + QUORIND + " - revision 1.0.0-1"));
    EXPECT_TRUE(waitForData("Load", 1));
    kill(daemonPid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return processGone(daemonPid); }, 8000ms));
    EXPECT_TRUE(contains(log(), "Main: Sensor main stopped"));
    struct stat st;
    EXPECT_NE(stat(pidPath.c_str(), &st), 0);
}

TEST_F(QuorindTest, SecondInstanceFindsThePidFileLockedAndExitsWithZero) {
    writeConfig(configText("{ name = \"Load\" period = 1 }"));
    Daemon first(dir, QUORIND);
    ASSERT_TRUE(first.start({"-C", configPath}));
    ASSERT_TRUE(waitForLog("Main: Starting sensor main")) << log();
    testsupport::ProgramResult second = testsupport::runProgram({QUORIND, "-C", configPath}, 10000ms);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(contains(log(), "PID file '" + pidPath + "' is locked; probably '" + QUORIND + "' is already running"))
        << log();
    EXPECT_EQ(readText(pidPath), std::to_string(first.getPid()) + "\n");
    EXPECT_EQ(countOf(log(), "Main: Starting sensor main"), 1u);
    stop(first);
}

struct CreationFailure {
    const char* what;
    const char* extra;    // configuration lines; "<dir>" is the test directory
    const char* message;  // on standard error or in the log
};

class QuorindCreationFailures : public QuorindTest, public ::testing::WithParamInterface<CreationFailure> {};

TEST_P(QuorindCreationFailures, EndWithExitCode73) {
    const CreationFailure& c = GetParam();
    std::string extra = c.extra;
    for (size_t at; (at = extra.find("<dir>")) != std::string::npos;) extra.replace(at, 5, dir.path());
    writeConfig(configText("{ name = \"Load\" period = 1 }", extra));
    testsupport::ProgramResult r = testsupport::runProgram({QUORIND, "-C", configPath}, 10000ms);
    EXPECT_EQ(r.exitCode, 73) << c.what << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.err + readText(logPath), c.message)) << c.what << "\n" << r.err << readText(logPath);
    EXPECT_EQ(collector.connectionCount(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuorindCreationFailures,
    ::testing::Values(
        CreationFailure{"log directory missing", "logfile = \"<dir>/absent/q.log\"\n",
                        "Couldn't open log file "},
        CreationFailure{"PID directory missing", "piddir = \"<dir>/absent\"\n", "Could not open PID file "},
        CreationFailure{"PID path too long",
                        "piddir = \"<dir>/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n",
                        "is longer than 199 characters"}));

TEST_F(QuorindTest, SighupChangesLogLevelAndPeriodAMissingFileChangesNothing) {
    writeConfig(configText("{ name = \"Load\" period = 3600 }"));
    Daemon d(dir, QUORIND);
    ASSERT_TRUE(d.start({"-C" + configPath}));
    ASSERT_TRUE(waitForData("Load", 1)) << log();
    // A period of an hour: after the first poll nothing more comes for now.
    EXPECT_FALSE(contains(log(), "[Debug  ]"));

    writeConfig(configText("{ name = \"Load\" period = 1 }", "loglevel = \"debug\"\n"));
    d.signal(SIGHUP);
    ASSERT_TRUE(waitForLog("SensorCtrl: updateSensorPeriod: change period value for sensor Load from 3600 to 1 sec"))
        << log();
    const std::string after = log();
    EXPECT_TRUE(contains(after, "[Info   ] Main: updateConfig: fetched log level 'debug'."));
    EXPECT_TRUE(contains(after, "[Info   ] Main: updateConfig: Change the log level to 'debug'."));
    EXPECT_TRUE(contains(after, "[Debug  ] Main: updateConfig: Attempt to copy existing sensor configuration data"));
    EXPECT_TRUE(waitForData("Load", 4)) << "the new period is not in force";

    ASSERT_EQ(unlink(configPath.c_str()), 0);
    d.signal(SIGHUP);
    ASSERT_TRUE(waitForLog("Main: updateConfig: config file does not exist.")) << log();
    const size_t before = dataMessagesOf(collector.allBytes(), "Load");
    EXPECT_TRUE(waitForData("Load", before + 2)) << "polling stopped after a failed reload";
    stop(d);
    EXPECT_EQ(collector.connectionCount(), 1u);
    expectCleanStream();
}

TEST_F(QuorindTest, SigtermStopsWithinTheLimitEvenWithAHangingSensor) {
    writeConfig(configText("{ name = \"TestSensor1\" period = 1 }, { name = \"Load\" period = 1 }"));
    Daemon d(dir, QUORIND_HANGING);
    ASSERT_TRUE(d.start({"-C", configPath}));
    // By the second Load message the hanging sensor has been polled.
    ASSERT_TRUE(waitForData("Load", 2)) << log();
    const auto signalled = Clock::now();
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(10000ms), 0);
    // The controller is given 3 seconds, then cancelled.
    EXPECT_LT(Clock::now() - signalled, 8s);
    EXPECT_TRUE(contains(log(), "Main: Thread join failed. Going to kill thread: SensorCtrl")) << log();
    EXPECT_TRUE(contains(log(), "Main: Sensor main stopped"));
    struct stat st;
    EXPECT_NE(stat(pidPath.c_str(), &st), 0);
}

TEST_F(QuorindTest, ManySighupsWhileExportingLoseNoReloadAndNoData) {
    const std::string sensors = "{ name = \"Load\" period = 1 }, { name = \"Memory\" period = 1 }, ";
    writeConfig(configText(sensors + "{ name = \"CPU\" period = 1 }"));
    Daemon d(dir, QUORIND);
    ASSERT_TRUE(d.start({"-C", configPath}));
    ASSERT_TRUE(waitForData("Load", 1)) << log();
    for (int i = 0; i < 200; ++i) {
        const int period = i == 199 ? 7 : 1 + i % 2;
        writeConfig(configText(sensors + "{ name = \"CPU\" period = " + std::to_string(period) + " }"));
        d.signal(SIGHUP);
        std::this_thread::sleep_for(2ms);
    }
    // However the requests coalesced, the last file is the one in force.
    ASSERT_TRUE(waitUntil([&] { return contains(log(), "change period value for sensor CPU from 2 to 7 sec") ||
                                       contains(log(), "change period value for sensor CPU from 1 to 7 sec"); },
                          8000ms))
        << log();
    const size_t before = dataMessagesOf(collector.allBytes(), "Load");
    EXPECT_TRUE(waitForData("Load", before + 2));
    const std::string text = log();
    EXPECT_GE(countOf(text, "Main: updateConfig: fetched log level 'info'."), 1u);
    // Rapid period changes poll at once and may find a request outstanding;
    // what must not happen is a failed send, receive or reconnect.
    for (const char* failure : {"failed", "Could not send", "Reconnecting", "Msg receive"})
        EXPECT_FALSE(contains(text, failure)) << failure << "\n" << text;
    EXPECT_EQ(collector.connectionCount(), 1u);
    stop(d);
    expectCleanStream();
}

}  // namespace
