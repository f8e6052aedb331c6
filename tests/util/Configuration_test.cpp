/*
 * Drives Configuration through its inputs: a config file or an open descriptor, a command line,
 * and single key and value puts, each checked against a store of parameter definitions. The
 * fixture supplies a temporary directory, a capturing logger and the sensor defaults; a test
 * builds a Configuration over definitions and defaults, loads or parses, then reads the result
 * through getParamStore. Error cases compare the logged line in full, and loads that might block
 * run under a time limit. Where file and command line are both used, the file is loaded first so
 * that the options override it.
 */
#include "util/Configuration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"
#include "util/RegularFile.h"

using namespace Cfg;

namespace {

// GoogleTest builds a new fixture object for each test, so directory, log and defaults start fresh
// and no test depends on another.
class ConfigurationTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }

    // Uses EXPECT because the ASSERT macros return void and cannot stand in a function that
    // returns a value. Writing the same name again must replace the old text; the error table
    // below relies on that.
    std::string writeFile(const std::string& name, const std::string& text) {
        EXPECT_TRUE(dir.write(name, text));
        return dir.file(name);
    }

    // getopt wants writable words.
    bool parseArgs(Configuration& cfg, std::vector<std::string> words, Logger* log) {
        // The pointers lead into words, which is this call's own copy, and they end with it.
        // Anything a test reads from cfg afterwards must not point into argv.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        // The terminating null follows the argv convention and is not part of the count passed on.
        argv.push_back(nullptr);
        return cfg.parseArgs(static_cast<int>(words.size()), argv.data(), log);
    }

    SensorDefaultConfig defaults;
    const ParamDefStore& defs = SensorDefaultConfig::get_KelvoSensorsDefinition();
    testsupport::TempDir dir{"kelvo-cfg"};
    CapturingLogger log;
};

}  // namespace

TEST_F(ConfigurationTest, DefaultsThenFileThenCommandLine) {
    ParamValStore& values = defaults.get_KelvoSensorsConfig();
    // Copied before cfg is built, so the comparison further down would notice a change made by the
    // constructor, the load or the parse.
    const ParamValStore pristine(values);
    Configuration cfg(defs, values);
    std::string path = writeFile("k.cfg",
                                 "daemonize = F\nlogfile = \"stdout\"\nloglevel = \"debug\"\n"
                                 "sensors = { name = \"CPU\" period = 5 }\n");
    ASSERT_TRUE(cfg.loadConfigFile(path, &log));
    // Covers the three forms of an option: -d is a flag without argument, -L takes the next word,
    // and -Vwarning carries its argument in the same word.
    ASSERT_TRUE(parseArgs(cfg, {"/usr/sbin/quorind", "-d", "-L", "/tmp/x.log", "-Vwarning"}, &log));
    EXPECT_TRUE(log.lines().empty());

    const ParamValStore& p = cfg.getParamStore();
    bool b = false;
    std::string s;
    EXPECT_TRUE(p.getFlag("daemonize", b));
    EXPECT_TRUE(b);  // command line over file
    EXPECT_TRUE(p.getString("logfile", s));
    EXPECT_EQ(s, "/tmp/x.log");
    EXPECT_TRUE(p.getString("loglevel", s));
    EXPECT_EQ(s, "warning");  // joined form
    EXPECT_TRUE(p.getString("piddir", s));
    EXPECT_EQ(s, ".");  // default kept
    const ParamVec* sensors = nullptr;
    // ASSERT, because the next line dereferences the pointer that this call fills.
    ASSERT_TRUE(p.getParamStoreVec("sensors", sensors));
    EXPECT_EQ(sensors->size(), 1u);  // the file's list replaces the default list
    EXPECT_EQ(cfg.getDirectoryName(), "/usr/sbin");
    EXPECT_EQ(cfg.getProgramName(), "quorind");
    EXPECT_TRUE(values == pristine);  // the defaults object is untouched

    // Building from another Configuration takes over its parameter values but not the program
    // name, which comes only from parsing a command line.
    Configuration scratch(&cfg);
    EXPECT_TRUE(scratch.getParamStore() == cfg.getParamStore());
    EXPECT_EQ(scratch.getProgramName(), "");
}

TEST_F(ConfigurationTest, LoadErrorMessages) {
    struct Case {
        const char* what;
        const char* text;  // null: the file does not exist
        // A printf format with exactly one %s, which takes the path.
        const char* message;
        bool directory = false;  // the path is a directory
    } cases[] = {
        {"missing file", nullptr, "Could not open configuration file %s for reading."},
        {"directory", nullptr, "Could not open configuration file %s for reading: not a regular file (a directory).",
         true},
        {"unknown key", "loglevel = \"info\"\ncolour = 1\n", "Unknown identifier \"colour\", line 2 in configuration file %s"},
        {"wrong type", "daemonize = \"yes\"", "Wrong type for identifier \"daemonize\", line 1 in configuration file %s"},
        {"syntax", "loglevel = \"info\"\n\nsensors = {}\n", "Syntax Error on or before line 3 in configuration file %s"},
        {"out-of-range integer", "sensors = { name = \"CPU\"\nperiod = 4294967297 }",
         "Syntax Error on or before line 2 in configuration file %s"},
    };
    for (const Case& c : cases) {
        Configuration cfg(defs, defaults.get_KelvoSensorsConfig());
        // A row without text gets only a path: nothing is created for the missing file, and the
        // directory row makes its directory just below.
        std::string path = c.text ? writeFile("bad.cfg", c.text) : dir.file(c.directory ? "cfg.d" : "absent.cfg");
        if (c.directory) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        // The log belongs to the fixture and is shared by all rows, so it must be emptied for the
        // count of one line to hold.
        log.clear();
        EXPECT_FALSE(cfg.loadConfigFile(path, &log)) << c.what;
        char expected[1024];
        snprintf(expected, sizeof expected, c.message, path.c_str());
        ASSERT_EQ(log.lines().size(), 1u) << c.what;
        EXPECT_EQ(log.lines()[0], (CapturingLogger::Line{LogNameSpace::esError, expected})) << c.what;
        // The null logger is passed to a load that is known to fail, so the error branch itself
        // has to cope with it.
        EXPECT_FALSE(cfg.loadConfigFile(path, nullptr)) << c.what;  // silent without a logger
    }
}

// Whatever stands under the name, the load ends at once: a FIFO without
// writer does not hold it, a device is not read without end.
TEST_F(ConfigurationTest, AFileOfAnyOtherKindIsRefusedAtOnceAndNamed) {
    for (const testsupport::OddFile& odd : testsupport::ODD_FILES) {
        SCOPED_TRACE(odd.what);
        // The distance from the start of the array is the row's index and gives each kind its own
        // name, such as odd-0. This needs odd to be a reference; the address of a copy would not
        // lie in the array.
        const std::string path = dir.file(std::string("odd-") + std::to_string(&odd - testsupport::ODD_FILES));
        ASSERT_TRUE(odd.make(path)) << strerror(errno);
        Configuration cfg(defs, defaults.get_KelvoSensorsConfig());
        log.clear();
        // The time limit turns a load that hangs into a failed check instead of a stuck test run.
        bool timedOut = false;
        const bool loaded = testsupport::callWithin(std::chrono::seconds(5), path, timedOut,
                                                    [&] { return cfg.loadConfigFile(path, &log); });
        EXPECT_FALSE(timedOut) << "the load waited";
        EXPECT_FALSE(loaded);
        const std::string expected =
            "Could not open configuration file " + path + " for reading: not a regular file (" + odd.kind + ").";
        EXPECT_EQ(log.lines(), (std::vector<CapturingLogger::Line>{{LogNameSpace::esError, expected}}));
    }
}

// A file a tool's user names may be a pipe: its text is read to the end,
// however it is cut into pieces and whenever its writer comes. Without
// leave a FIFO stays refused (the test above).
TEST_F(ConfigurationTest, APipeIsReadToItsEndWhereTheCallerAllowsIt) {
    const std::string fifo = dir.file("input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer needs its own thread: opening a FIFO for writing blocks until a reader opens it.
    // The lambda captures fifo by reference, so the thread must be joined before this function
    // returns.
    std::thread writer([&] {
        const int out = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the loader
        if (out < 0) return;
        // The cuts fall inside the value "error" and between the key piddir and its equals sign. A
        // reader that took one read for the whole text, or one piece for a whole statement, would
        // fail here.
        for (const char* piece : {"loglevel = \"err", "or\"\npiddir", " = \"/run/k\"\n"}) {
            if (write(out, piece, strlen(piece)) < 0) break;
            // The pause lets the loader drain the pipe between pieces, so that they tend to arrive
            // as separate reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(out);
    });
    Configuration cfg(defs, defaults.get_KelvoSensorsConfig());
    bool timedOut = false;
    const bool loaded = testsupport::callWithin(std::chrono::seconds(60), fifo, timedOut,
                                                [&] { return cfg.loadConfigFile(fifo, &log, PipeInput::readToEnd); });
    // A writer still waiting for its reader (a load that refused the FIFO) goes.
    const FdHandle release(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Joined before any check, since destroying a thread that is still joinable ends the whole
    // process.
    writer.join();
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(log.lines().empty());
    std::string level, piddir;
    EXPECT_TRUE(cfg.getParamStore().getString("loglevel", level));
    EXPECT_TRUE(cfg.getParamStore().getString("piddir", piddir));
    EXPECT_EQ(level, "error");
    EXPECT_EQ(piddir, "/run/k");
}

// The reload parses one opened file twice: each load reads it from its start.
TEST_F(ConfigurationTest, AnOpenedFileIsReadFromItsStartEachTime) {
    const std::string path = writeFile("twice.cfg", "loglevel = \"error\"\n");
    std::string why;
    const FdHandle fd = openRegularFile(path, O_RDONLY, why);
    ASSERT_TRUE(fd) << why;
    // Both rounds share one descriptor and thus one file offset. After the first load that offset
    // may stand at the end of the file, and a second load that went on from there would find no
    // statement.
    for (int round = 0; round < 2; ++round) {
        // A new object for each round, so a value kept from the first cannot hide a second load
        // that read nothing.
        Configuration cfg(defs, defaults.get_KelvoSensorsConfig());
        ASSERT_TRUE(cfg.loadOpenedConfigFile(fd.get(), path, &log));
        std::string level;
        EXPECT_TRUE(cfg.getParamStore().getString("loglevel", level));
        EXPECT_EQ(level, "error");
    }
    EXPECT_TRUE(log.lines().empty());
}

// A name from outside stands escaped in the message.
TEST_F(ConfigurationTest, AHostileFileNameIsEscapedInTheMessage) {
    Configuration cfg(defs, defaults.get_KelvoSensorsConfig());
    // No such file is created, so the open fails and the name goes into the message. There each
    // control byte appears as a backslash, an x and two hex digits.
    const std::string path = dir.file("a\x1b[2J\x07.cfg");
    EXPECT_FALSE(cfg.loadConfigFile(path, &log));
    EXPECT_EQ(log.lines(), (std::vector<CapturingLogger::Line>{
                               {LogNameSpace::esError, "Could not open configuration file " + dir.path() +
                                                           "/a\\x1b[2J\\x07.cfg for reading."}}));
}

TEST_F(ConfigurationTest, FailedLoadKeepsEarlierStatements) {
    Configuration cfg(defs, defaults.get_KelvoSensorsConfig());
    // The unknown key stands last, so two good statements come before the failure. They are stored
    // as they are read and not rolled back; a caller that wants all or nothing must load into a
    // separate Configuration first.
    std::string path = writeFile("half.cfg", "loglevel = \"debug\"\npiddir = \"/run\"\nbogus = 1\n");
    EXPECT_FALSE(cfg.loadConfigFile(path, nullptr));
    std::string s;
    EXPECT_TRUE(cfg.getParamStore().getString("loglevel", s));
    EXPECT_EQ(s, "debug");
    EXPECT_TRUE(cfg.getParamStore().getString("piddir", s));
    EXPECT_EQ(s, "/run");
}

TEST_F(ConfigurationTest, UnknownOptionAndMissingArgumentPrintHelp) {
    std::string optString;
    defs.getOptString(optString);
    // A colon marks an option that takes an argument, so F, d and p are plain flags.
    EXPECT_EQ(optString, "C:E:FG:I:K:L:M:N:P:Q:R:V:W:X:dp");

    // -Q is a known option that lacks its argument, while -S is not in the option string at all.
    // Both end in the same message, with the letter taken from behind the dash.
    for (const char* letter : {"-Q", "-S"}) {
        Configuration cfg(defs, defaults.get_KelvoSensorsConfig());
        log.clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(parseArgs(cfg, {"quorind", "-d", letter}, &log));
        std::string help = testing::internal::GetCapturedStdout();
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], (CapturingLogger::Line{LogNameSpace::esError, std::string("Unknown option ") + letter[1] + "."}));
        // The heading makes one line and the 17 letters of optString one each, 18 in all; adding
        // an option changes this number and the string above.
        EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 18);
        EXPECT_EQ(help.substr(0, 10), "Options: \n");
    }
    // Without a logger the help on standard output is left out too, not just the log line.
    Configuration quiet(defs, defaults.get_KelvoSensorsConfig());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parseArgs(quiet, {"quorind", "-S"}, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConfigurationTest, ProgramPathAndEmptySchema) {
    ParamDefStore none;
    ParamValStore empty;
    // The path is split at its last slash. Without a slash the directory is ".", and an empty
    // name, as in "bin/", becomes "." as well; "/quorind" however leaves the directory empty and
    // not "/".
    struct Case {
        const char* path;
        const char* dir;
        const char* prog;
    } cases[] = {{"/opt/bin/quorind", "/opt/bin", "quorind"}, {"quorind", ".", "quorind"},
                 {"/quorind", "", "quorind"}, {"bin/", "bin", "."}};
    for (const Case& c : cases) {
        Configuration cfg(none, empty);
        EXPECT_TRUE(parseArgs(cfg, {c.path, "-x", "junk"}, &log));  // no options to check
        EXPECT_EQ(cfg.getDirectoryName(), c.dir);
        EXPECT_EQ(cfg.getProgramName(), c.prog);
    }
    Configuration cfg(none, empty);
    // With a count of zero the null argv must not be touched, and the program name still comes out
    // as ".".
    EXPECT_TRUE(cfg.parseArgs(0, nullptr, &log));
    EXPECT_EQ(cfg.getProgramName(), ".");
}

TEST_F(ConfigurationTest, IntegerOptionAndRepeatedParse) {
    ParamDef rows[] = {{intVec, 'n', "count", "A number.", nullptr}, {strVec, 'C', "config", "File.", nullptr}};
    ParamDefStore small;
    ASSERT_TRUE(small.putDefArray(2, rows));
    ParamValStore empty;
    Configuration cfg(small, empty);
    // The word "rest" is no option, yet it neither fails the parse nor keeps -C from following it.
    ASSERT_TRUE(parseArgs(cfg, {"p", "-n", "42", "rest", "-C", "a.cfg"}, &log));
    int n = 0;
    EXPECT_TRUE(cfg.getParamStore().getInt("count", n));
    EXPECT_EQ(n, 42);
    // A second parse in the same process starts over.
    ASSERT_TRUE(parseArgs(cfg, {"p", "-n", "abc"}, &log));
    // n still holds 42 from the first parse, so reading 0 shows that the second one really went
    // through its words again.
    EXPECT_TRUE(cfg.getParamStore().getInt("count", n));
    EXPECT_EQ(n, 0);  // not a number stores 0
}

TEST_F(ConfigurationTest, KnownParamPreScan) {
    char w0[] = "quorind", w1[] = "-L", w2[] = "-C", w3[] = "/etc/k.cfg", w4[] = "-C/etc/j.cfg";
    char* words[] = {w0, w1, w2, w3};
    // The scan wants a word equal to "-C" and returns the word after it, without needing any
    // definitions.
    EXPECT_STREQ(Configuration::getKnownParam(4, words, "-C", "def"), "/etc/k.cfg");
    // A count of 3 hides the path in the fourth word, so -C has nothing after it and the default
    // is returned.
    EXPECT_STREQ(Configuration::getKnownParam(3, words, "-C", "def"), "def");  // -C last
    char* joined[] = {w0, w4};
    // The joined form is not recognised by this scan, although parseArgs accepts it.
    EXPECT_STREQ(Configuration::getKnownParam(2, joined, "-C", "def"), "def");
    char* atStart[] = {w2, w3};
    EXPECT_STREQ(Configuration::getKnownParam(2, atStart, "-C", "def"), "def");  // argv[0] is the path
}

TEST_F(ConfigurationTest, PutValueConversions) {
    ParamValStore s;
    // The rows write to one store in turn, so their order matters. For colRedundancy "12abc"
    // stores 12 from its leading digits, " -3" replaces it, and the refused 4294967297 leaves -3
    // in place.
    struct Case {
        const char* key;
        const char* text;
        bool ok;
    } cases[] = {
        {"daemonize", "yes", true}, {"daemonize", "False", true}, {"daemonize", "0", false},
        {"daemonize", "", false},   {"colRedundancy", "12abc", true}, {"colRedundancy", "abc", false},
        {"colRedundancy", " -3", true}, {"colRedundancy", "4294967297", false}, {"hostname", "h1", true},
        {"sensors", "x", false},    {"nosuchkey", "1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Configuration::putValue(c.key, c.text, s, defs), c.ok) << c.key << c.text;
    // Starts as true so that the false expected below has to come from the store.
    bool b = true;
    EXPECT_TRUE(s.getFlag("daemonize", b));
    EXPECT_FALSE(b);
    int n = 0;
    EXPECT_TRUE(s.getInt("colRedundancy", n));
    EXPECT_EQ(n, -3);

    EXPECT_TRUE(Configuration::putValueVec("colRedundancy", {"1", "2"}, s, defs));
    // The second word fails after the first has converted, and the list read below is still {1,
    // 2}: nothing is stored unless every word converts.
    EXPECT_FALSE(Configuration::putValueVec("colRedundancy", {"1", "x"}, s, defs));
    const IntVec* ints = nullptr;
    ASSERT_TRUE(s.getIntVec("colRedundancy", ints));
    EXPECT_EQ(*ints, IntVec({1, 2}));
    EXPECT_TRUE(Configuration::putValueVec("colCandidates", {"a", "b"}, s, defs));
    // A flag has no list form, so even a valid flag word is refused here.
    EXPECT_FALSE(Configuration::putValueVec("daemonize", {"T"}, s, defs));
    EXPECT_TRUE(Configuration::putValueVec("colRedundancy", {}, s, defs));
    EXPECT_FALSE(s.getIntVec("colRedundancy", ints));  // stored, but empty
}

TEST_F(ConfigurationTest, BlockListsForUpdate) {
    ParamValStore& values = defaults.get_KelvoSensorsConfig();
    Configuration cfg(defs, values);
    ParamVec* stores = nullptr;
    const ParamDefStore* blockDefs = nullptr;
    EXPECT_FALSE(cfg.getParamStoreVecForUpdate("logfile", stores, blockDefs));
    // For a key that is no block list the definitions pointer stays as the caller set it.
    EXPECT_EQ(blockDefs, nullptr);
    ASSERT_TRUE(cfg.getParamStoreVecForUpdate("sensors", stores, blockDefs));
    EXPECT_EQ(blockDefs, &SensorDefaultConfig::get_SensorsDefinition());
    // ASSERT, since the next line indexes the first block.
    ASSERT_EQ(stores->size(), 32u);
    // The blocks are reached by pointer, so this put changes the store inside cfg itself, and the
    // read through getParamStore below sees the 7.
    EXPECT_TRUE(Configuration::putValue("period", "7", *(*stores)[0], *blockDefs));
    const ParamVec* read = nullptr;
    ASSERT_TRUE(cfg.getParamStore().getParamStoreVec("sensors", read));
    int period = 0;
    EXPECT_TRUE((*read)[0]->getInt("period", period));
    EXPECT_EQ(period, 7);

    std::string path = writeFile("nosensors.cfg", "sensors = { name = \"x\" }\n");
    ASSERT_TRUE(cfg.loadConfigFile(path, nullptr));
    // Fetched anew, because the load has replaced the default list and the blocks that stores led
    // to must not be used any more.
    ParamVec* list = nullptr;
    ASSERT_TRUE(cfg.getParamStoreVecForUpdate("sensors", list, blockDefs));
    // The list holds plain pointers, and clear() would drop them without freeing the blocks, so
    // they are deleted first.
    for (ParamValStore* b : *list) delete b;
    list->clear();
    blockDefs = nullptr;
    // An empty list also gives false, but the definitions are still filled in. That lets a caller
    // tell an empty block list from a key that has none, and add a first block.
    EXPECT_FALSE(cfg.getParamStoreVecForUpdate("sensors", list, blockDefs));
    EXPECT_EQ(blockDefs, &SensorDefaultConfig::get_SensorsDefinition());
}
