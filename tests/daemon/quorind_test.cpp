// quorind as a process: the real program, a temporary directory and a
// loopback collector.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "faults/ProcessProbes.h"
#include "support/CaseName.h"
#include "support/IpfixStreamChecker.h"
#include "support/OddFiles.h"
#include "support/QuorindProcess.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/TextSearch.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::contains;
using testsupport::countOf;
using testsupport::QuorindProcess;
using testsupport::readText;
using testsupport::sensorList;
using testsupport::TempDir;
using testsupport::TestCollector;
using testsupport::waitUntil;

const std::string QUORIND = KELVO_BINARY_DIR "/quorind";
// The same program with a sensor ("TestSensor1") whose poll never returns and
// one ("TestSensor2") whose poll takes a second.
const std::string QUORIND_TESTSENSORS = KELVO_BINARY_DIR "/quorind_testsensors";

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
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

// The daemon runs in the test's directory, with its configuration, log, PID
// file and outputs there.
class QuorindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(collector.start());
    }

    // A configuration exporting to the test collector; extra lines are appended.
    std::string configText(const std::string& sensors, const std::string& extra = "") const {
        return testsupport::quorindConfig(collector.port(), dir.path(), sensors, extra);
    }
    void writeConfig(const std::string& text) { ASSERT_TRUE(quorind.writeConfig(text)); }
    std::string log() const { return quorind.log(); }
    bool waitForLog(const std::string& part, std::chrono::milliseconds timeout = 5000ms) const {
        return quorind.waitForLog(part, timeout);
    }
    bool waitForData(const std::string& sensor, size_t messages, std::chrono::milliseconds timeout = 8000ms) {
        return waitUntil([&] { return dataMessagesOf(collector.allBytes(), sensor) >= messages; }, timeout, 20ms);
    }
    void expectCleanStream() {
        testsupport::IpfixStreamChecker::Options options;
        options.allowPartialTail = true;
        testsupport::IpfixStreamChecker checker(options);
        checker.checkAll({collector.bytes(0)});
        EXPECT_TRUE(checker.ok()) << checker.errorText();
    }
    // Stops the daemon with SIGTERM and expects a clean end.
    void stop(QuorindProcess& d) {
        d.signal(SIGTERM);
        EXPECT_EQ(d.waitExit(8000ms), 0);
        EXPECT_TRUE(contains(log(), "Main: Stopping sensor main"));
        EXPECT_TRUE(contains(log(), "Main: Sensor main stopped"));
        EXPECT_FALSE(fileExists(d.pidPath())) << "PID file left behind";
    }

    TempDir dir{"kelvo-quorind"};
    TestCollector collector;
    QuorindProcess quorind{QUORIND, dir.path()};
    const std::string configPath = quorind.configPath();
    const std::string logPath = quorind.logPath();
    const std::string pidPath = quorind.pidPath();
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
    EXPECT_FALSE(fileExists(logPath)) << c.what << ": log file written";
    EXPECT_FALSE(fileExists(pidPath)) << c.what << ": PID file written";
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
                    {"[Error  ]: No collector host defined in <cfg>!"}},
        ConfigError{"port beyond 65535", "collectors = { host = \"127.0.0.1\" port = \"99999999999\" }\n",
                    {"-C", "<cfg>"},
                    {"[Error  ]: Wrong value \"99999999999\" for identifier \"port\" of collector \"127.0.0.1\": must "
                     "be a number from 1 to 65535 or a known TCP service name"}},
        ConfigError{"port 65536", "collectors = { host = \"h\" port = \"65536\" }\n", {"-C", "<cfg>"},
                    {"Wrong value \"65536\" for identifier \"port\""}},
        ConfigError{"port 0", "collectors = { host = \"h\" port = \"0\" }\n", {"-C", "<cfg>"},
                    {"Wrong value \"0\" for identifier \"port\""}},
        ConfigError{"negative port", "collectors = { host = \"h\" port = \"-5\" }\n", {"-C", "<cfg>"},
                    {"Wrong value \"-5\" for identifier \"port\""}},
        ConfigError{"port no service is named", "collectors = { host = \"h\" port = \"abc\" }\n", {"-C", "<cfg>"},
                    {"Wrong value \"abc\" for identifier \"port\""}},
        ConfigError{"port with a blank", "collectors = { host = \"h\" port = \" 4739\" }\n", {"-C", "<cfg>"},
                    {"Wrong value \" 4739\" for identifier \"port\""}},
        ConfigError{"empty port", "collectors = { host = \"h\" port = \"\" }\n", {"-C", "<cfg>"},
                    {"Wrong value \"\" for identifier \"port\""}},
        ConfigError{"bad port of a second collector",
                    "collectors = { host = \"a\" port = \"4739\" }, { host = \"b\" port = \"4739x\" }\n",
                    {"-C", "<cfg>"}, {"Wrong value \"4739x\" for identifier \"port\" of collector \"b\""}},
        ConfigError{"unknown log level in the file",
                    "collectors = { host = \"127.0.0.1\" }\nloglevel = \"chatty\"\n", {"-C", "<cfg>"},
                    {"[Error  ]: Wrong value \"chatty\" for identifier \"loglevel\" (option -V): must be debug, info, "
                     "warning or error"}},
        ConfigError{"unknown log level of -V", "collectors = { host = \"127.0.0.1\" }\nloglevel = \"info\"\n",
                    {"-C", "<cfg>", "-V", "Debug"}, {"Wrong value \"Debug\" for identifier \"loglevel\""}}),
    testsupport::NameFromWhat());

TEST_F(QuorindTest, ForegroundRunWritesTheStartLinesExportsAndStopsOnSigterm) {
    // Without a log file a foreground daemon logs to standard error.
    writeConfig(configText(sensorList({{"Load", 1}}), "logfile = \"\"\n"));
    ASSERT_TRUE(quorind.start()) << quorind.startError();
    ASSERT_TRUE(waitUntil([&] { return contains(quorind.err(), "Main: Starting sensor main"); }, 5000ms))
        << quorind.err();
    const std::string err = quorind.err();
    EXPECT_TRUE(contains(err, "[Info   ] Main: Starting " + QUORIND + " - revision 1.0.0-1")) << err;
    EXPECT_TRUE(contains(err, "[Info   ] Main: Created PIDFile " + pidPath + ".")) << err;
    EXPECT_EQ(readText(pidPath), std::to_string(quorind.pid()) + "\n");
    EXPECT_TRUE(waitForData("Load", 2)) << quorind.err();
    quorind.signal(SIGTERM);
    EXPECT_EQ(quorind.waitExit(8000ms), 0);
    EXPECT_TRUE(contains(quorind.err(), "Main: Stopping sensor main"));
    EXPECT_TRUE(contains(quorind.err(), "Main: Sensor main stopped"));
    EXPECT_FALSE(fileExists(pidPath));
    expectCleanStream();
}

TEST_F(QuorindTest, SyslogTargetPutsTheStartLineOnStandardErrorNotIntoAFile) {
    writeConfig(configText(sensorList({{"Load", 1}}), "logfile = \"syslog\"\n"));
    ASSERT_TRUE(quorind.start()) << quorind.startError();
    ASSERT_TRUE(waitUntil([&] { return !readText(pidPath).empty(); }, 5000ms)) << quorind.err();
    EXPECT_TRUE(contains(quorind.err(), "Main: Starting " + QUORIND + " - revision 1.0.0-1")) << quorind.err();
    quorind.signal(SIGTERM);
    EXPECT_EQ(quorind.waitExit(8000ms), 0);
    EXPECT_FALSE(fileExists(dir.file("syslog"))) << "a file named syslog was made";
}

TEST_F(QuorindTest, DaemonizedRunDetachesAndThePidFileHoldsTheDaemon) {
    writeConfig(configText(sensorList({{"Load", 1}}), "daemonize = T\n"));
    QuorindProcess& launcher = quorind;
    ASSERT_TRUE(launcher.start()) << launcher.startError();
    EXPECT_EQ(launcher.waitExit(5000ms), 0);
    pid_t daemonPid = -1;
    ASSERT_TRUE(waitUntil([&] { return (daemonPid = launcher.pidFromFile()) > 0; }, 5000ms)) << readText(pidPath);
    EXPECT_NE(daemonPid, launcher.pid());
    EXPECT_EQ(kill(daemonPid, 0), 0);
    EXPECT_TRUE(waitForLog("Main: Starting sensor main")) << log();
    EXPECT_TRUE(contains(log(), "Main: Starting " + QUORIND + " - revision 1.0.0-1"));
    EXPECT_TRUE(waitForData("Load", 1));
    kill(daemonPid, SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return testsupport::processGone(daemonPid); }, 8000ms));
    EXPECT_TRUE(contains(log(), "Main: Sensor main stopped"));
    EXPECT_FALSE(fileExists(pidPath));
}

TEST_F(QuorindTest, SecondInstanceFindsThePidFileLockedAndExitsWithZero) {
    writeConfig(configText(sensorList({{"Load", 1}})));
    QuorindProcess& first = quorind;
    ASSERT_TRUE(first.start()) << first.startError();
    ASSERT_TRUE(waitForLog("Main: Starting sensor main")) << log();
    testsupport::ProgramResult second = testsupport::runProgram({QUORIND, "-C", configPath}, 10000ms);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(contains(log(), "PID file '" + pidPath + "' is locked; probably '" + QUORIND + "' is already running"))
        << log();
    EXPECT_EQ(readText(pidPath), std::to_string(first.pid()) + "\n");
    EXPECT_EQ(countOf(log(), "Main: Starting sensor main"), 1u);
    stop(first);
}

// With its PID file deleted under it, a daemon that stops must not remove the
// PID file a later instance created and holds.
TEST_F(QuorindTest, StopLeavesThePidFileOfALaterInstanceAlone) {
    writeConfig(configText(sensorList({{"Load", 1}})));
    QuorindProcess& first = quorind;
    ASSERT_TRUE(first.start()) << first.startError();
    ASSERT_TRUE(waitUntil([&] { return first.pidFromFile() == first.pid(); }, 5000ms)) << log();
    ASSERT_EQ(unlink(pidPath.c_str()), 0);
    QuorindProcess second(QUORIND, dir.path());
    ASSERT_TRUE(second.start()) << second.startError();
    ASSERT_TRUE(waitUntil([&] { return second.pidFromFile() == second.pid(); }, 5000ms)) << log();
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitExit(8000ms), 0);
    EXPECT_EQ(second.pidFromFile(), second.pid()) << "the running instance lost its PID file";
    stop(second);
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
    writeConfig(configText(sensorList({{"Load", 1}}), extra));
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
                        "is longer than 199 characters"}),
    testsupport::NameFromWhat());

// A log path that is not a regular file is refused before the start line:
// a FIFO without reader must not hold the start, and a link's target must
// not get the line the backend would then refuse to write.
TEST_F(QuorindTest, LogPathThatIsAFifoOrALinkIsRefusedAtOnce) {
    struct Case {
        const char* what;
        bool fifo;
    };
    for (const Case& c : {Case{"fifo", true}, Case{"link", false}}) {
        const std::string logFile = dir.file(std::string(c.what) + ".log");
        const std::string victim = dir.file("victim.txt");
        ASSERT_TRUE(dir.write("victim.txt", ""));
        if (c.fifo) {
            ASSERT_EQ(mkfifo(logFile.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(symlink(victim.c_str(), logFile.c_str()), 0);
        }
        writeConfig(configText(sensorList({{"Load", 1}}), "logfile = \"" + logFile + "\"\n"));
        testsupport::ProgramResult r = testsupport::runProgram({QUORIND, "-C", configPath}, 10000ms);
        EXPECT_EQ(r.exitCode, 73) << c.what << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "Couldn't open log file " + logFile)) << c.what << "\n" << r.err;
        EXPECT_EQ(readText(victim), "") << c.what;
    }
    EXPECT_EQ(collector.connectionCount(), 0u);
}

TEST_F(QuorindTest, SighupChangesLogLevelAndPeriodAMissingFileChangesNothing) {
    writeConfig(configText(sensorList({{"Load", 3600}})));
    ASSERT_TRUE(quorind.start({"-C" + configPath})) << quorind.startError();
    ASSERT_TRUE(waitForData("Load", 1)) << log();
    // A period of an hour: after the first poll nothing more comes for now.
    EXPECT_FALSE(contains(log(), "[Debug  ]"));

    writeConfig(configText(sensorList({{"Load", 1}}), "loglevel = \"debug\"\n"));
    quorind.signal(SIGHUP);
    ASSERT_TRUE(waitForLog("SensorCtrl: updateSensorPeriod: change period value for sensor Load from 3600 to 1 sec"))
        << log();
    const std::string after = log();
    EXPECT_TRUE(contains(after, "[Info   ] Main: updateConfig: fetched log level 'debug'."));
    EXPECT_TRUE(contains(after, "[Info   ] Main: updateConfig: Change the log level to 'debug'."));
    EXPECT_TRUE(contains(after, "[Debug  ] Main: updateConfig: Attempt to copy existing sensor configuration data"));
    EXPECT_TRUE(waitForData("Load", 4)) << "the new period is not in force";

    ASSERT_EQ(unlink(configPath.c_str()), 0);
    quorind.signal(SIGHUP);
    ASSERT_TRUE(waitForLog("Main: updateConfig: config file does not exist.")) << log();
    const size_t before = dataMessagesOf(collector.allBytes(), "Load");
    EXPECT_TRUE(waitForData("Load", before + 2)) << "polling stopped after a failed reload";
    stop(quorind);
    EXPECT_EQ(collector.connectionCount(), 1u);
    expectCleanStream();
}

// A configuration path that became a FIFO would hold the reload (and with it
// the stop) until some writer opened it; a directory reads as an empty file,
// a device without end. None changes anything, and the daemon still polls
// and stops on time.
TEST_F(QuorindTest, SighupWithAConfigPathThatIsNoRegularFileChangesNothing) {
    for (const testsupport::OddFile& odd : testsupport::ODD_FILES) {
        SCOPED_TRACE(odd.what);
        TempDir runDir("kelvo-quorind-reload");
        ASSERT_TRUE(runDir.ok());
        QuorindProcess d(QUORIND, runDir.path());
        TestCollector sink;
        ASSERT_TRUE(sink.start());
        ASSERT_TRUE(d.writeConfig(testsupport::quorindConfig(sink.port(), runDir.path(), sensorList({{"Load", 1}}))));
        ASSERT_TRUE(d.start()) << d.startError();
        ASSERT_TRUE(sink.waitForMessages(2, 5000ms)) << d.log();

        ASSERT_EQ(unlink(d.configPath().c_str()), 0);
        ASSERT_TRUE(odd.make(d.configPath()));
        d.signal(SIGHUP);
        EXPECT_TRUE(d.waitForLog("Main: updateConfig: config file " + d.configPath() +
                                 " cannot be read: not a regular file (" + odd.kind + ")."))
            << d.log();
        const size_t before = sink.totalMessageCount();
        EXPECT_TRUE(sink.waitForMessages(before + 2, 5000ms)) << "polling stopped after a refused reload";
        const auto signalled = Clock::now();
        EXPECT_EQ(d.stop(SIGTERM, 10s), 0) << d.log();
        EXPECT_LT(Clock::now() - signalled, 5s);
        EXPECT_TRUE(contains(d.log(), "Main: Sensor main stopped")) << d.log();
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Freed memory sits in the sanitizer's quarantine: resident memory says
// nothing about what the daemon keeps there.
constexpr bool RESIDENT_MEMORY_MEANINGFUL = false;
#else
constexpr bool RESIDENT_MEMORY_MEANINGFUL = true;
#endif

// The reload parses the file into two copies and drops them; a large file
// (here 100000 entries of sensors that do not run, about 3 MB) must not leave
// its copies' memory resident in the daemon.
TEST_F(QuorindTest, SighupWithALargeFileGivesItsMemoryBack) {
    if (!RESIDENT_MEMORY_MEANINGFUL) GTEST_SKIP() << "resident memory says nothing under the sanitizer";
    writeConfig(configText(sensorList({{"Load", 3600}})));
    ASSERT_TRUE(quorind.start()) << quorind.startError();
    ASSERT_TRUE(waitForData("Load", 1)) << log();
    const long residentBefore = faults::residentKiB(quorind.pid());
    ASSERT_GT(residentBefore, 0);

    std::vector<std::pair<std::string, int>> many{{"Load", 3600}};
    for (int i = 0; i < 100000; ++i) many.emplace_back("NotRunning" + std::to_string(i), 5);
    writeConfig(configText(sensorList(many)));
    quorind.signal(SIGHUP);
    ASSERT_TRUE(waitForLog("Main: updateConfig: the remote filesystem monitoring", 30000ms)) << log();
    // The copies held some 100 MB; a few MB of slack for the allocator.
    const long limit = residentBefore + 16 * 1024;
    EXPECT_TRUE(waitUntil([&] { return faults::residentKiB(quorind.pid()) < limit; }, 5000ms, 50ms))
        << "resident " << faults::residentKiB(quorind.pid()) << " KiB after the reload, " << residentBefore
        << " KiB before";
    stop(quorind);
}

// A level set back, or a file without a level, compares with the level in
// force, not the start-up one: debug must end with that reload.
TEST_F(QuorindTest, SighupSetsTheLogLevelBackFromDebug) {
    const std::string info = configText(sensorList({{"Load", 3600}}));
    const std::string debug = configText(sensorList({{"Load", 3600}}), "loglevel = \"debug\"\n");
    std::string noLevel = info;
    const std::string levelLine = "loglevel = \"info\"\n";
    noLevel.erase(noLevel.find(levelLine), levelLine.size());
    const std::string reloadStart = "Main: updateConfig: Attempt to copy existing configuration data";
    const std::string reloadDone = "Main: updateConfig: Attempt to update sensor period values, if any.";

    writeConfig(info);
    ASSERT_TRUE(quorind.start()) << quorind.startError();
    ASSERT_TRUE(waitForData("Load", 1)) << log();
    size_t reloads = 0;
    // The log from the start of the reload; empty when it did not end in time.
    auto reload = [&](const std::string& text) {
        writeConfig(text);
        quorind.signal(SIGHUP);
        ++reloads;
        if (!waitUntil([&] { return countOf(log(), reloadDone) == reloads; }, 5000ms, 10ms)) return std::string();
        const std::string all = log();
        return all.substr(all.rfind(reloadStart));
    };

    const struct {
        const char* what;
        const std::string& back;
    } steps[] = {{"level info", info}, {"no level line", noLevel}};
    for (const auto& step : steps) {
        const std::string toDebug = reload(debug);
        EXPECT_TRUE(contains(toDebug, "[Debug  ] Main: updateConfig: Attempt to copy existing sensor"))
            << step.what << "\n" << log();
        const std::string back = reload(step.back);
        ASSERT_FALSE(back.empty()) << step.what << "\n" << log();
        EXPECT_TRUE(contains(back, "[Info   ] Main: updateConfig: Change the log level to 'info'.")) << step.what;
        EXPECT_FALSE(contains(back, "[Debug  ]")) << step.what << "\n" << back;
    }
    // The level in force again: nothing to change.
    const std::string same = reload(noLevel);
    ASSERT_FALSE(same.empty()) << log();
    EXPECT_FALSE(contains(same, "Change the log level")) << same;
    stop(quorind);
}

// A value the daemon cannot use is refused at a reload as at the start, with
// the line naming it; nothing of that file is applied (here a period that
// would stop the polls), and the daemon polls on as before.
TEST_F(QuorindTest, SighupWithAnUnusableValueChangesNothing) {
    writeConfig(configText(sensorList({{"Load", 1}})));
    ASSERT_TRUE(quorind.start()) << quorind.startError();
    ASSERT_TRUE(waitForData("Load", 1)) << log();

    const std::string slow = configText(sensorList({{"Load", 3600}}), "loglevel = \"debug\"\n");
    const std::string goodPort = "port = \"" + std::to_string(collector.port()) + "\"";
    std::string badPort = slow;
    badPort.replace(badPort.find(goodPort), goodPort.size(), "port = \"99999999999\"");
    const struct {
        const char* what;
        std::string text;
        std::string line;
    } cases[] = {
        {"port", badPort,
         "[Error  ] Main: Wrong value \"99999999999\" for identifier \"port\" of collector \"127.0.0.1\""},
        {"log level", slow + "loglevel = \"chatty\"\n",
         "[Error  ] Main: Wrong value \"chatty\" for identifier \"loglevel\""},
    };
    const std::string refused = "Main: updateConfig: " + configPath + " refused, the configuration in force is kept.";
    size_t refusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig(c.text);
        quorind.signal(SIGHUP);
        ++refusals;
        ASSERT_TRUE(waitUntil([&] { return countOf(log(), refused) == refusals; }, 5000ms, 10ms)) << log();
        EXPECT_TRUE(contains(log(), c.line)) << log();
        const size_t before = dataMessagesOf(collector.allBytes(), "Load");
        EXPECT_TRUE(waitForData("Load", before + 2)) << "the period of the refused file is in force";
    }
    EXPECT_FALSE(contains(log(), "change period value")) << log();
    EXPECT_FALSE(contains(log(), "Change the log level")) << log();
    stop(quorind);
}

TEST_F(QuorindTest, SigtermStopsWithinTheLimitEvenWithAHangingSensor) {
    writeConfig(configText(sensorList({{"TestSensor1", 1}, {"Load", 1}})));
    QuorindProcess d(QUORIND_TESTSENSORS, dir.path());
    ASSERT_TRUE(d.start()) << d.startError();
    // By the second Load message the hanging sensor has been polled.
    ASSERT_TRUE(waitForData("Load", 2)) << log();
    const auto signalled = Clock::now();
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(10000ms), 0);
    // The controller is given 3 seconds, then cancelled.
    EXPECT_LT(Clock::now() - signalled, 8s);
    EXPECT_TRUE(contains(log(), "Main: Thread join failed. Going to kill thread: SensorCtrl")) << log();
    EXPECT_TRUE(contains(log(), "Sensor TestSensor1 did not answer its last poll within the stop limit")) << log();
    // The queue the stop closed is no failed receive.
    EXPECT_FALSE(contains(log(), "Msg receive failed")) << log();
    EXPECT_TRUE(contains(log(), "Main: Sensor main stopped"));
    EXPECT_TRUE(contains(log(), "Main: Created PIDFile " + d.pidPath() + ".")) << log();
    EXPECT_FALSE(fileExists(d.pidPath())) << "PID file left behind";
}

// The answer to a poll that was out when the stop came, with the collector
// gone: it cannot be sent, and one line says whose sample is lost.
TEST_F(QuorindTest, ASampleTheGoneCollectorCannotTakeAtTheStopIsLoggedAsLost) {
    writeConfig(configText(sensorList({{"TestSensor2", 1}})));
    QuorindProcess d(QUORIND_TESTSENSORS, dir.path());
    ASSERT_TRUE(d.start()) << d.startError();
    ASSERT_TRUE(waitForData("TestSensor2", 1)) << log();
    ASSERT_TRUE(collector.stopListening());
    collector.resetAllConnections();
    // Each poll takes a second: stop right after one has begun.
    const std::string pollBegins = "TestSensor2 poll begins";
    const size_t pollsSoFar = countOf(d.out(), pollBegins);
    ASSERT_TRUE(waitUntil([&] { return countOf(d.out(), pollBegins) > pollsSoFar; }, 5000ms, 5ms)) << d.out();
    d.signal(SIGTERM);
    EXPECT_EQ(d.waitExit(10000ms), 0);
    const std::string text = log();
    EXPECT_EQ(countOf(text, "SensorCtrl: Sensor TestSensor2 answered its last poll, but the collector at 127.0.0.1 "
                            "(127.0.0.1) for service " +
                                std::to_string(collector.port()) +
                                " could not take it at the stop: its sample is lost"),
              1u)
        << text;
    EXPECT_FALSE(contains(text, "stop limit")) << text;
    EXPECT_FALSE(contains(text, "Msg receive failed")) << text;
    EXPECT_TRUE(contains(text, "Main: Sensor main stopped")) << text;
}

// The top-process sensor's thread ends at the stop beside others; what the
// process library kept for that thread must not count as a leak (a sanitizer
// build ends the daemon with a failure code when it reports one).
TEST_F(QuorindTest, TopProcBesideOtherSensorsStopsCleanly) {
    writeConfig(configText(sensorList({{"TopProc", 1}, {"CPU", 1}, {"Load", 1}, {"Memory", 1}, {"Network", 1}})));
    ASSERT_TRUE(quorind.start()) << quorind.startError();
    ASSERT_TRUE(waitForLog("Executing sensor: Network")) << log();
    if (contains(log(), "Unknown sensor TopProc")) GTEST_SKIP() << "process-information library not available";
    // The first snapshot only primes the comparison: the second poll reports.
    ASSERT_TRUE(waitForData("TopProc", 1)) << log();
    stop(quorind);
    EXPECT_FALSE(contains(quorind.err(), "LeakSanitizer")) << quorind.err();
}

TEST_F(QuorindTest, ManySighupsWhileExportingLoseNoReloadAndNoData) {
    auto sensors = [](int cpuPeriod) { return sensorList({{"Load", 1}, {"Memory", 1}, {"CPU", cpuPeriod}}); };
    writeConfig(configText(sensors(1)));
    ASSERT_TRUE(quorind.start()) << quorind.startError();
    ASSERT_TRUE(waitForData("Load", 1)) << log();
    for (int i = 0; i < 200; ++i) {
        const int period = i == 199 ? 7 : 1 + i % 2;
        writeConfig(configText(sensors(period)));
        quorind.signal(SIGHUP);
        std::this_thread::sleep_for(2ms);
    }
    // However the requests coalesced, the last file is the one in force.
    ASSERT_TRUE(waitUntil([&] { return contains(log(), "change period value for sensor CPU from 2 to 7 sec") ||
                                       contains(log(), "change period value for sensor CPU from 1 to 7 sec"); },
                          8000ms, 20ms))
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
    stop(quorind);
    expectCleanStream();
}

}  // namespace
