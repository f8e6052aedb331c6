/*
 * Runs Telvarcfg in process on given command-line words and checks its return code, both output
 * streams, the logged messages and the resulting configuration. ToolRun does the whole run in its
 * constructor, so a test only reads the results afterwards. Two tables drive the parameterized
 * suites, one for options and usage, one for edits and their messages; the remaining tests cover
 * exact texts, list splitting, duplicate names, assignment order and a FIFO as input. Words
 * without -f make the tool read the default file, which ToolRun sets to the cluster fixture unless
 * told otherwise.
 */
#include "sensors/veskCfgCmds/Telvarcfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/cfgUtil.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"
#include "util/CfgFileParser.h"
#include "tools/ToolTestSupport.h"

namespace {

using tooltest::fixture;

// The blank last line belongs to the header; the configuration text follows directly after it.
const std::string HEADER =
    "# This file has been generated automatically and SHOULD NOT\n"
    "# be edited manually.  It may be overwritten at any point\n"
    "# in time.\n"
    "\n";

// Needs a configuration that has a sensor list, since the pointer is dereferenced directly. Names
// come out in stored order, duplicates included.
std::vector<std::string> namesOf(Cfg::Configuration& config) {
    std::vector<std::string> names;
    for (const Cfg::ParamValStore* entry : *sensorEntries(config)) names.push_back(sensorName(*entry));
    return names;
}

// One run of the tool over its own output streams.
struct ToolRun {
    explicit ToolRun(const std::vector<std::string>& words, const std::string& defaultCfg = fixture("cluster.cfg"))
        : tool(&logger, &out, &err) {
        // Has to come before produceConfig, which falls back on this file when the words name
        // none.
        tool.setDefaultCfg(defaultCfg);
        argv.push_back("telvarcfg");
        argv.insert(argv.end(), words.begin(), words.end());
        std::vector<char*> pointers;
        // The pointers refer to the strings inside argv, so they are collected only once argv is
        // complete; a later insertion could move the strings.
        for (std::string& w : argv) pointers.push_back(&w[0]);
        // Ends the array as main's argv ends. The count passed below leaves it out.
        pointers.push_back(nullptr);
        rc = tool.produceConfig(static_cast<int>(argv.size()), pointers.data());
    }
    std::vector<std::string> errors() const { return tooltest::loggedTexts(logger); }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    bool usageShown() const { return err.str().rfind("usage: telvarcfg -h\n", 0) == 0; }
    Cfg::Configuration& config() { return *tool.getConfig(); }

    // The logger and both streams are declared before tool because its constructor takes their
    // addresses, and members are built in this order and destroyed in reverse.
    CapturingLogger logger;
    std::ostringstream out, err;
    Telvarcfg tool;
    std::vector<std::string> argv;
    int rc = 0;
};

struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    int rc;
    bool usage;
    const char* out;  // null: the header and the whole configuration
};

// Help wins over the other options, even where -s and -c together would be refused. Two show
// options, or a show option with an edit option, end in usage and -1, and an empty -c argument
// still counts as an edit. Plain assignments beside a show option are passed over instead. Showing
// something the file lacks is no error: node.cfg has no candidates and prints an empty line, and a
// collector without host or port prints as :4739.
const OptionCase OPTION_CASES[] = {
    {"help", {"-h"}, 0, true, ""},
    {"help_after_other_options", {"-s", "-c", "x", "-h"}, 0, true, ""},
    {"two_show_modes", {"-s", "-t"}, -1, true, ""},
    {"show_twice", {"-s", "-s"}, -1, true, ""},
    {"show_and_edit", {"-s", "-c", "x"}, -1, true, ""},
    {"empty_collectors_is_an_edit", {"-t", "-c", ""}, -1, true, ""},
    {"unknown_option", {"-x"}, -1, true, ""},
    {"missing_argument", {"-f"}, -1, true, ""},
    {"show_collectors_trimmed", {"--show-collectors", "--cfg-file", fixture("node.cfg")}, 0, false,
     "h1:4739\nh2:5000\n"},
    {"show_candidates_ignores_assignments", {"CPU.period=5", "-t"}, 0, false, "coll1:4739\ncoll2\ncoll3:9000\n"},
    {"show_with_file_is_valid", {"-t", "-f", fixture("node.cfg")}, 0, false, "\n"},
    {"show_default_collector", {"-s", "-f", fixture("add_sensors.cfg")}, 0, false, ":4739\n"},
    {"no_options_prints_everything", {}, 0, false, nullptr},
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, ExitStatusUsageAndOutput) {
    const OptionCase& c = GetParam();
    ToolRun run(c.args);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.usageShown(), c.usage);
    // Rows that show usage have their text on this stream, so it must be empty only for the
    // others.
    if (!c.usage) {
        EXPECT_EQ(run.err.str(), "");
    }
    if (c.out != nullptr) {
        EXPECT_EQ(run.out.str(), c.out);
    } else {
        // The expected text is dumped from the tool's own configuration, so this row checks the
        // header and the layout, not the values.
        std::ostringstream whole;
        Cfg::CfgFileParser::dumpCfg(whole, "", run.config().getParamStore());
        EXPECT_EQ(run.out.str(), HEADER + whole.str());
    }
}

INSTANTIATE_TEST_SUITE_P(Matrix, Options, ::testing::ValuesIn(OPTION_CASES),
                         [](const ::testing::TestParamInfo<OptionCase>& param) { return std::string(param.param.name); });

TEST(Telvarcfg, UsageTextIsExact) {
    ToolRun run({"-h"});
    // Compared byte for byte, including the blank after "Show-Options:", so any change to the help
    // text has to be made here too.
    EXPECT_EQ(run.err.str(),
              "usage: telvarcfg -h\n"
              "  Print this help message.\n"
              "\n"
              "usage: telvarcfg --cfg-file telvar.cfg [Show-Options]\n"
              "Show-Options: \n"
              "  --show-collectors             Show the collectors this node is reporting to.\n"
              "                                (requires node config file)\n"
              "  --show-collector-candidates   Show the collectors configured in the Vesk\n"
              "                                cluster (requires Vesk config file)\n"
              "\n"
              "usage: telvarcfg --cfg-file telvar.cfg [Options] [attr1=value1 attr2=value2 ...]\n"
              "  Update a configuration file.\n"
              "\n"
              "Options:\n"
              "  --cfg-file CFG           The configuration file to be modified.\n"
              "  --collectors C1,...      Send monitoring data to collectors C1,....\n"
              "  --add-sensors FILE       Add sensors from file FILE.\n"
              "  --delete-sensors S1,...  Delete sensors with names S1, ....\n"
              "  attr=value               Updates an attribute to value\n"
              "                           (e.g., CPU.period=5).\n");
}

TEST(Telvarcfg, EditedConfigurationMatchesItsGoldenFile) {
    // Combines the edits in one run. The CPU sensor in the added file already exists, which is
    // logged without failing the run; the empty piece in the delete list is skipped, and the last
    // word sets the filter to a=b, with blanks around the first equals sign.
    ToolRun run({"-f", fixture("cluster.cfg"), "--add-sensors", fixture("add_sensors.cfg"), "-d", "Load,,VeskPool",
                 "CPU.period=5", "-c", "h1:4739, h2", "VeskQoS filter = a=b"});
    ASSERT_EQ(run.rc, 0);
    EXPECT_EQ(run.errors(), std::vector<std::string>{"Cannot add sensor CPU: sensor exists"});
    EXPECT_EQ(run.out.str(), testsupport::readText(fixture("edited.golden")));
}

struct EditCase {
    const char* name;
    std::vector<std::string> args;
    int rc;
    std::vector<std::string> errors;
    // Filled in only for rows with rc 0, where the run leaves a configuration to look at.
    std::vector<std::string> sensors;  // empty: not checked
};

// These two strings stay above EDIT_CASES, which uses them in its initializers: objects at
// namespace scope are initialized in the order they are defined.
const std::string CLUSTER = fixture("cluster.cfg");
const std::string FIXTURE_DIR = fixture("");

// Adding a sensor that exists or deleting one that is absent is logged, and the run goes on with
// rc 0. Additions come before deletions: Netstat is added and then deleted without a message.
// Deletions are made one by one, so in delete_every_sensor the first three succeed and VeskPool,
// the last one left, is refused. Names are case-sensitive, so cpu is not CPU. A value may hold one
// equals sign but not two, which makes CPU.filter=a=b=c illegal.
const EditCase EDIT_CASES[] = {
    {"add_and_delete_same", {"-a", fixture("add_sensors.cfg"), "-d", "Netstat"}, 0,
     {"Cannot add sensor CPU: sensor exists"}, {"CPU", "Load", "VeskQoS", "VeskPool"}},
    {"delete_absent_goes_on", {"-d", "Nope, Load"}, 0, {"Cannot delete sensor Nope: no such sensor"},
     {"CPU", "VeskQoS", "VeskPool"}},
    {"blank_piece_ignored", {"-d", "CPU, ,Load"}, 0, {}, {"VeskQoS", "VeskPool"}},
    {"delete_every_sensor", {"-d", "CPU,Load,VeskQoS,VeskPool"}, -1,
     {"Cannot delete sensor VeskPool: a configuration needs at least one sensor"}, {}},
    // Additions that cannot be read fail the run: the configuration without
    // them would pass for the edit asked for.
    {"add_file_with_other_key", {"-a", CLUSTER}, -1,
     {"Unknown identifier \"colCandidates\", line 2 in configuration file " + CLUSTER}, {}},
    {"add_missing_file", {"-a", "/no/such.cfg"}, -1, {"Could not open configuration file /no/such.cfg for reading."}, {}},
    {"add_directory", {"-a", FIXTURE_DIR}, -1,
     {"Could not open configuration file " + FIXTURE_DIR + " for reading: not a regular file (a directory)."}, {}},
    {"add_device", {"-a", "/dev/zero"}, -1,
     {"Could not open configuration file /dev/zero for reading: not a regular file (a character device)."}, {}},
    {"add_unclosed_block", {"-a", fixture("add_unclosed.cfg")}, -1,
     {"Syntax Error on or before line 5 in configuration file " + fixture("add_unclosed.cfg")}, {}},
    {"add_nothing_new", {"-a", fixture("add_existing.cfg")}, 0,
     {"Cannot add sensor CPU: sensor exists", "Cannot add sensor Load: sensor exists"},
     {"CPU", "Load", "VeskQoS", "VeskPool"}},
    {"illegal_assignment", {"CPU.filter=a=b=c", "CPU.period=5"}, -1, {"Illegal assignment: CPU.filter=a=b=c"}, {}},
    {"illegal_key", {"CPU=5"}, -1, {"Illegal key argument: CPU. Expect 'name.attribute'"}, {}},
    {"unknown_sensor_case_sensitive", {"cpu.period=5"}, -1, {"Unknown sensor: cpu"}, {}},
    {"period_not_a_number", {"CPU.period=abc"}, -1, {"Unknown attribute period for sensor CPU."}, {}},
    {"unknown_attribute", {"CPU.colour=red"}, -1, {"Unknown attribute colour for sensor CPU."}, {}},
    {"value_that_cannot_be_read_back", {"CPU.filter=a\"b"}, -1,
     {"Cannot print the edited configuration: \"sensors.filter\" holds a double quote"}, {}},
    {"missing_input", {"-f", "/no/such.cfg"}, -1,
     {"Could not open configuration file /no/such.cfg for reading.", "Could not read configuration file /no/such.cfg"},
     {}},
    {"missing_candidates", {"-f", fixture("node.cfg")}, -1, {"Missing collector candidates."}, {}},
};

class Edits : public ::testing::TestWithParam<EditCase> {};

TEST_P(Edits, MessagesAndResult) {
    const EditCase& c = GetParam();
    ToolRun run(c.args);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.errors(), c.errors);
    // Edit errors go to the logger alone; even a failed run shows no usage here.
    EXPECT_EQ(run.err.str(), "");
    // A failed run prints nothing at all, not even the header, so its output cannot pass for a
    // configuration.
    if (c.rc != 0) {
        EXPECT_EQ(run.out.str(), "");
    } else {
        EXPECT_EQ(run.out.str().rfind(HEADER, 0), 0u);
    }
    if (!c.sensors.empty()) {
        EXPECT_EQ(namesOf(run.config()), c.sensors);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Edits, ::testing::ValuesIn(EDIT_CASES),
                         [](const ::testing::TestParamInfo<EditCase>& param) { return std::string(param.param.name); });

TEST(Telvarcfg, CandidatesCutAtCommasAndBlanks) {
    // Commas and blanks separate equally, and runs of them, also at either end, produce no empty
    // candidates. All three spellings must give the same two entries, which replace those of the
    // fixture.
    for (const char* list : {"h1:4739, h2", "h1:4739 h2", " h1:4739,,h2 "}) {
        ToolRun run({"-c", list});
        ASSERT_EQ(run.rc, 0) << list;
        const Cfg::StrVec* candidates = nullptr;
        ASSERT_TRUE(run.config().getParamStore().getStrVec(Cfg::COLCAND, candidates));
        EXPECT_EQ(*candidates, (Cfg::StrVec{"h1:4739", "h2"})) << list;
    }
}

TEST(Telvarcfg, DuplicateNamesAreDeletedOneAtATime) {
    testsupport::TempDir dir("telvarcfg");
    ASSERT_TRUE(dir.write("dups.cfg", "colCandidates = \"c\"\nsensors = { name = \"X\" period = 1 }, "
                                      "{ name = \"Y\" }, { name = \"X\" period = 2 }\n"));
    // One X in the list removes the first match only, leaving Y and the X with period 2. Naming X
    // twice, as in the second run, removes both.
    ToolRun once({"-f", dir.file("dups.cfg"), "-d", "X"});
    ASSERT_EQ(once.rc, 0);
    ASSERT_EQ(namesOf(once.config()), (std::vector<std::string>{"Y", "X"}));
    // Starts at a value other than the expected 2, so a read that stores nothing cannot pass.
    int period = 0;
    (*sensorEntries(once.config()))[1]->getInt(Cfg::SENSPERIOD, period);
    EXPECT_EQ(period, 2);
    ToolRun twice({"-f", dir.file("dups.cfg"), "-d", "X,X"});
    EXPECT_EQ(namesOf(twice.config()), std::vector<std::string>{"Y"});
}

TEST(Telvarcfg, AssignmentsApplyInOrderAndKeepOneEqualsSign) {
    // Name and attribute may be joined by a dot or a blank, so the second word overwrites the 5
    // with 7. The filter keeps its inner equals sign, and the blanks around nodeA are trimmed.
    ToolRun run({"CPU.period=5", "CPU period=7", "Load.filter=a=b", "Load.restrict= nodeA "});
    ASSERT_EQ(run.rc, 0);
    // Indexes follow the fixture's order, CPU first and Load second. The reference points into
    // run's configuration, so run has to stay alive while it is used.
    Cfg::ParamVec& sensors = *sensorEntries(run.config());
    int period = 0;
    sensors[0]->getInt(Cfg::SENSPERIOD, period);
    EXPECT_EQ(period, 7);
    std::string filter, restriction;
    sensors[1]->getString(Cfg::SENSFILTER, filter);
    sensors[1]->getString(Cfg::SENSRESTRICT, restriction);
    EXPECT_EQ(filter, "a=b");
    EXPECT_EQ(restriction, "nodeA");
}


// Only a file the user names may be a pipe that the tool waits for: the
// default file, read when none is named, is refused at once if it is a FIFO.
TEST(Telvarcfg, ADefaultFileThatIsAFifoIsRefusedAtOnce) {
    testsupport::TempDir dir("telvarcfg-default");
    const std::string fifo = dir.file("KelvoSensors.cfg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool timedOut = false;
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The time limit turns such a wait into a failed check instead of a hanging test.
    const std::vector<std::string> errors = testsupport::callWithin(std::chrono::seconds(5), fifo, timedOut, [&] {
        // The FIFO is passed as the default file and the words contain no -f; that is the case
        // being tested.
        ToolRun run({"-t"}, fifo);
        EXPECT_EQ(run.rc, -1);
        EXPECT_EQ(run.out.str(), "");
        return run.errors();
    });
    EXPECT_FALSE(timedOut) << "the run waited for a writer";
    EXPECT_EQ(errors, (std::vector<std::string>{"Could not open configuration file " + fifo +
                                                    " for reading: not a regular file (a FIFO).",
                                                "Could not read configuration file " + fifo}));
}

}  // namespace
