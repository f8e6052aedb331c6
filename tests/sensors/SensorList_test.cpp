/*
 * Checks how configuration text becomes the sensor list of SensorCtrl, and how an election decides
 * whether an entry restricted to an @variable runs on this node. The list tests pass text through
 * the parser and a Configuration into parseSensorConfig, then read the sensor blocks and the
 * captured log. Elections ask a fake repository program in a temporary directory, which for most
 * variables answers from a reply file. SensorCtrl::config and the process-wide election settings
 * are static state, so the list fixture sets them up before and resets them after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorCtrl.h"
#include "sensors/SensorFactory.h"
#include "sensors/SingletonElection.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "support/CaseName.h"
#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/TestCollector.h"
#include "support/fake/CapturingLogger.h"
#include "support/fake/FakeSensor.h"
#include "util/CfgFileParser.h"
#include "util/Configuration.h"
#include "util/Socket.h"

using LogNameSpace::esError;
using LogNameSpace::esInfo;
using LogNameSpace::esWarning;

namespace {

MetricsMetadata row(const char* name, uint16_t id, DataTypeID type, uint16_t len, SemanticType semantic) {
    return metricRow(name, id, type, len, semantic);
}

// A factory-made sensor with a table the export accepts, registered under
// the names the list tests use.
template <SensorID::SensorID SID>
class ListedSensor : public FakeSensor {
public:
    ListedSensor()
        : FakeSensor(SID,
                     {row("node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER),
                      row("sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER),
                      row("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY),
                      row("value", 1001, DT_UINT_64, 8, SEMTYPE_QUANTITY)},
                     {4}) {}
    // Static and without arguments, so that it fits the plain generator pointer the factory
    // stores; the template gives each identifier a function of its own.
    static AbstractSensor* generate() { return new ListedSensor(); }
};
// These static objects register before main runs, so parseSensorConfig finds CPU, Load and Blaster
// by name. A name without such an object, like Nope below, is unknown to the factory.
RegisterSensorGenerator<ListedSensor<SensorID::CPU>> registerCPU(SensorID::CPU, ListedSensor<SensorID::CPU>::generate);
RegisterSensorGenerator<ListedSensor<SensorID::Load>> registerLoad(SensorID::Load,
                                                                   ListedSensor<SensorID::Load>::generate);
RegisterSensorGenerator<ListedSensor<SensorID::Blaster>> registerBlaster(SensorID::Blaster,
                                                                         ListedSensor<SensorID::Blaster>::generate);

// Copies the fake repository program into dir; its reply goes to "<path>.reply".
std::string installFakeRepository(const testsupport::TempDir& dir) {
    std::string script;
    EXPECT_TRUE(testsupport::readFile(KELVO_SOURCE_DIR "/tests/fakes/kavkrep.sh", script));
    const std::string path = dir.file("kavkrep");
    EXPECT_TRUE(testsupport::writeFile(path, script));
    // The election starts this file as a program, so it needs the execute bit.
    // ProgramThatCannotRunSwitchesOff shows the failure without it.
    chmod(path.c_str(), 0755);
    return path;
}

// Keeps the order of the blocks, so comparisons with the result also check the list order and find
// surplus or missing sensors.
std::vector<std::string> blockNames(const SensorCtrl& ctrl) {
    std::vector<std::string> names;
    for (const SensorCtrlBlock* cb : ctrl.getSensorBlocks()) names.push_back(cb->sensor->getName());
    return names;
}

// Runs parseSensorConfig over a configuration given as text.
class SensorListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        // processSettings() hands out the shared object itself, so a copy is taken before the
        // paths are changed and written back in TearDown.
        savedSettings = SingletonElection::processSettings();
        SingletonElection::processSettings().repositoryProgram = installFakeRepository(dir);
        SingletonElection::processSettings().nodeDataFile = dir.file("nodeData");
    }
    void TearDown() override {
        // The controller goes before the static pointer is cleared, so no controller is left while
        // config is null.
        ctrl.reset();
        SensorCtrl::config = nullptr;
        SingletonElection::processSettings() = savedSettings;
    }
    // May be called several times in a test: each call builds a new configuration and controller,
    // but the log keeps its lines until the test clears it. The function returns void because
    // ASSERT_TRUE needs that.
    void parse(const std::string& text) {
        Cfg::SensorDefaultConfig defaults;
        Cfg::ParamValStore values = defaults.get_KelvoSensorsConfig();
        // Meta files of generic sensors are looked up in this directory, so the temporary one
        // keeps the tests off the installed files.
        values.putStr(Cfg::METACFGDIR, dir.path());
        // Without this, collectors from the defaults could be connected to; only those named in
        // the text should count.
        values.erase(Cfg::COLLECTORS);
        std::istringstream in(text);
        Cfg::CfgFileParser parser;
        ASSERT_TRUE(parser.parse(in, values, Cfg::SensorDefaultConfig::kelvoSensorsDefStore)) << text;
        // The old controller must go before cfg is replaced, since the reset below frees the
        // configuration that the static pointer still refers to.
        ctrl.reset();
        cfg.reset(new Cfg::Configuration(Cfg::SensorDefaultConfig::kelvoSensorsDefStore, values));
        SensorCtrl::config = cfg.get();
        ctrl.reset(new SensorCtrl(&log));
        ctrl->parseSensorConfig();
    }
    void setReply(const std::string& reply) { ASSERT_TRUE(dir.write("kavkrep.reply", reply)); }

    // Members are destroyed in reverse order: ctrl goes before the log whose address it was given,
    // and the directory goes last.
    testsupport::TempDir dir{"kelvo-sensorlist"};
    SingletonElectionSettings savedSettings;
    std::unique_ptr<Cfg::Configuration> cfg;
    CapturingLogger log;
    std::unique_ptr<SensorCtrl> ctrl;
};

TEST_F(SensorListTest, EntriesBecomeSensorsInListOrderFirstOfAnIdentifierWins) {
    parse(R"(sensors = { name = "Load" period = 2 filter = "x=y" },
                       { name = "CPU" period = 1 },
                       { name = "Load" period = 5 })");
    EXPECT_EQ(blockNames(*ctrl), (std::vector<std::string>{"Load", "CPU"}));
    // The period is given in seconds and kept in microseconds, so 2 becomes 2000000. Had the later
    // Load entry won, this would be 5000000 and the filter would be missing.
    EXPECT_EQ(ctrl->getSensorBlocks()[0]->sensor->getPollPeriod(), 2000000u);
    EXPECT_EQ(ctrl->getSensorBlocks()[0]->sensor->getFilter(), "x=y");
    EXPECT_EQ(log.count(esWarning, "Could not add sensor Load - duplicate entry in config file?"), 1u);
    EXPECT_FALSE(ctrl->isBlasterMode());
}

TEST_F(SensorListTest, PeriodOfZeroOrLessSwitchesTheEntryOff) {
    parse(R"(sensors = { name = "CPU" period = 0 }, { name = "Load" period = -4 })");
    EXPECT_TRUE(ctrl->getSensorBlocks().empty());
    EXPECT_EQ(log.count(esInfo, "Sensor CPU disabled: reporting period is 0"), 1u);
    // A negative period is a wrong value, said as it is.
    EXPECT_EQ(log.count(esWarning, "Sensor Load disabled: reporting period -4 is negative, taken as 0"), 1u);
}

TEST_F(SensorListTest, TypeGenericInAnyCaseReadsAMetaFileOtherTypesGoByName) {
    parse(R"(sensors = { name = "Gen" type = "GENERIC" period = 1 },
                       { name = "CPU" type = "foo" period = 1 },
                       { name = "Nope" period = 1 })");
    // No Gen.cfg was written, so this warning is the proof that GENERIC in capitals took the meta
    // file path. The type foo is ignored and CPU comes from the factory, while Nope reaches the
    // factory too and is not found there.
    EXPECT_EQ(log.count(esWarning, "Failed to read meta file " + dir.file("Gen.cfg")), 1u);
    EXPECT_EQ(blockNames(*ctrl), (std::vector<std::string>{"CPU"}));
    EXPECT_EQ(log.count(esError, "Unknown sensor Nope in configuration."), 1u);
}

TEST_F(SensorListTest, RestrictValuesOtherThanAtVariableRunWithoutElection) {
    // An election needs an @ in first place with a name behind it: a lone @ names no variable, and
    // in x@y the @ comes too late.
    for (const char* restrict : {"@", "", "nodeA,nodeB", "x@y"}) {
        log.clear();
        // The raw string stops just after the opening quote of the restrict value, and the last
        // piece adds the closing quote and brace.
        parse(std::string(R"(sensors = { name = "CPU" period = 1 restrict = ")") + restrict + "\" }");
        EXPECT_EQ(blockNames(*ctrl), (std::vector<std::string>{"CPU"})) << restrict;
        EXPECT_FALSE(log.contains(esInfo, "restrict has singleton value")) << restrict;
    }
}

TEST_F(SensorListTest, ElectedEntryRunsOthersAreSwitchedOff) {
    // The third field, node3, is the elected node. The first line of the node data holds it
    // between colons, which makes this node the elected one.
    setReply("vget:CLUSTER_PERF_SENSOR:node3\n");
    ASSERT_TRUE(dir.write("nodeData", "1:node3:10.0.0.3:x\nsecond line\n"));
    parse(R"(sensors = { name = "CPU" period = 1 restrict = "@CLUSTER_PERF_SENSOR" },
                       { name = "Load" period = 0 restrict = "@CLUSTER_PERF_SENSOR" })");
    EXPECT_EQ(blockNames(*ctrl), (std::vector<std::string>{"CPU"}));
    EXPECT_EQ(log.count(esInfo, "Sensor CPU this node is elected for restrict @CLUSTER_PERF_SENSOR"), 1u);
    // The election runs also for an entry whose period switches it off.
    EXPECT_EQ(log.count(esInfo, "Sensor Load this node is elected for restrict @CLUSTER_PERF_SENSOR"), 1u);
    EXPECT_EQ(log.count(esInfo, "Sensor Load disabled: reporting period is 0"), 1u);

    setReply("vget:CLUSTER_PERF_SENSOR:node4\n");
    // The first parse logged the same texts, so the counts below would be wrong without a fresh
    // log.
    log.clear();
    parse(R"(sensors = { name = "CPU" period = 1 restrict = "@CLUSTER_PERF_SENSOR" })");
    EXPECT_TRUE(ctrl->getSensorBlocks().empty());
    EXPECT_EQ(log.count(esInfo, "Sensor CPU this node is not elected for restrict @CLUSTER_PERF_SENSOR"), 1u);
    // The entry asks for period 1, but a lost election switches it off. The election writes this
    // line itself, as ElectionCases shows, so a count of one also means the list code does not
    // repeat it.
    EXPECT_EQ(log.count(esInfo, "Sensor CPU disabled: reporting period is 0"), 1u);
}

TEST_F(SensorListTest, TopProcBlasterWithPauseZeroIgnoresTheSensorsList) {
    parse(R"(blaster = { blastertype = "top-proc" blasterperiod = 0 }
             sensors = { name = "CPU" period = 1 }, { name = "Gen" type = "generic" period = 1 })");
    EXPECT_TRUE(ctrl->isBlasterMode());
    EXPECT_EQ(ctrl->getBlasterTimeDelta(), 10000u);
    // A pause of 0 is raised to 1 microsecond, while the 250 of the next blaster test is kept as
    // it is.
    EXPECT_EQ(ctrl->getBlasterTimeOut(), 1);
    EXPECT_EQ(log.count(esWarning, "Blaster mode - all other sensors are disabled!"), 1u);
    EXPECT_EQ(log.count(esError, "Blaster mode: setting timeout to 1 us!"), 1u);
    // Only the synthetic top-process sensor, unpolled by any timer.
    ASSERT_EQ(blockNames(*ctrl), (std::vector<std::string>{"Blaster"}));
    const AbstractSensor& sensor = *ctrl->getSensorBlocks()[0]->sensor;
    // In the sensors list a period of 0 drops the entry; the blaster sensor has period 0 and still
    // keeps its block.
    EXPECT_EQ(sensor.getPollPeriod(), 0u);
    ASSERT_EQ(sensor.getMetricDataDef()->size(), 4u);
    // The registered table gives its last row, value, 8 bytes. The 280 therefore comes from the
    // blaster set-up, which adapts the row for top-proc.
    EXPECT_EQ(sensor.getMetricDataDef()->back().fieldLen, 280u);
    // The generic entry Gen has no meta file, so walking the sensors list would have logged this
    // warning.
    EXPECT_FALSE(log.contains(esWarning, "Failed to read meta file"));
    EXPECT_EQ(log.count(esError, "Unknown sensor Blaster in configuration."), ctrl->getSensorBlocks().empty() ? 1u : 0u);
}

TEST_F(SensorListTest, UnknownBlasterTypeFallsBackToMetricAndCollectorsAreConnectedFirst) {
    testsupport::TestCollector collector;
    ASSERT_TRUE(collector.start());
    // The collector is started first because its port goes into the configuration text.
    parse(R"(collectors = { host = "127.0.0.1" port = ")" + std::to_string(collector.port()) + R"(" }
             blaster = { blastertype = "Metric" blasterperiod = 250 })");
    // The blaster type is compared with case, unlike the type GENERIC of a list entry: Metric is
    // refused and the lower-case metric is used instead.
    EXPECT_EQ(log.count(esError, "Blaster type \"Metric\" not supported, using metric blaster."), 1u);
    EXPECT_EQ(ctrl->getBlasterTimeDelta(), 1000u);
    EXPECT_EQ(ctrl->getBlasterTimeOut(), 250);
    ASSERT_EQ(blockNames(*ctrl), (std::vector<std::string>{"Blaster"}));
    EXPECT_EQ(ctrl->getSensorBlocks()[0]->sensor->getPollPeriod(), 0u);
    ASSERT_EQ(ctrl->getOutputSockets().size(), 1u);
    EXPECT_TRUE(ctrl->getOutputSockets()[0]->isConnected());
    // isConnected() tells the sending side only. The collector may accept a moment later, so its
    // side is given up to three seconds.
    EXPECT_TRUE(collector.waitForConnections(1, std::chrono::milliseconds(3000)));
}

// The election alone, with the fake repository program.
class ElectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        settings.repositoryProgram = installFakeRepository(dir);
        settings.nodeDataFile = dir.file("nodeData");
        // Shorter than the default of 30 seconds, so a stuck program fails a test soon, yet long
        // enough for a shell script to start and answer.
        settings.timeLimit = std::chrono::milliseconds(5000);
    }
    // Builds a new election for each call, so a test can change settings between calls. The sensor
    // name S is the one that shows up in the expected log lines.
    bool elect(const std::string& restrict, const std::string& hostname = "") {
        SingletonElection election(log, settings);
        return election.electsThisNode("S", restrict, hostname);
    }
    // The fake records its arguments in "<path>.args", one on each line.
    std::string args() {
        std::string text;
        testsupport::readFile(settings.repositoryProgram + ".args", text);
        return text;
    }

    testsupport::TempDir dir{"kelvo-election"};
    SingletonElectionSettings settings;
    CapturingLogger log;
};

TEST_F(ElectionTest, ReplyFieldsAreCountedWithEmptyFieldsDropped) {
    std::string node;
    EXPECT_TRUE(SingletonElection::parseReply("vget:a:node3", node));
    EXPECT_EQ(node, "node3");
    EXPECT_TRUE(SingletonElection::parseReply("vget:a:node3:more", node));
    EXPECT_EQ(node, "node3");
    // A reply needs at least three non-empty fields, the first exactly vget. In "vget::node3" the
    // empty field is dropped and only two remain; "error: vget:a:b" has enough fields but starts
    // with the wrong one.
    for (const char* bad : {"vget::node3", "vget:a", "", "error: vget:a:b", "VGET:a:b"})
        EXPECT_FALSE(SingletonElection::parseReply(bad, node)) << bad;
}

TEST_F(ElectionTest, NameInTheNodeDataFileMustBeFramedByColons) {
    // The result is the position of the colon before the name, not of the name: in "1:node3:x"
    // that colon is at 1 and node3 starts at 2.
    EXPECT_EQ(SingletonElection::findFramedName("1:node3:x", "node3"), 1u);
    EXPECT_EQ(SingletonElection::findFramedName("1:node3", "node3"), std::string::npos);
    // The closing colon keeps node3 from matching the start of node33.
    EXPECT_EQ(SingletonElection::findFramedName("1:node33:x", "node3"), std::string::npos);
}

struct ElectionCase {
    const char* what;
    const char* reply;      // contents of the fake's reply file
    const char* nodeData;   // null: no node data file
    const char* hostname;   // the configured "hostname"
    bool elected;
    const char* line;       // one line that must have been logged
};

// Each table row runs as its own test with a new directory, settings and log, so no file or line
// carries over between rows.
class ElectionCases : public ElectionTest, public ::testing::WithParamInterface<ElectionCase> {};

TEST_P(ElectionCases, DecideByReplyNodeDataAndHostname) {
    const ElectionCase& c = GetParam();
    ASSERT_TRUE(dir.write("kavkrep.reply", c.reply));
    // Leaving the file out is a case of its own: an unreadable file sends the decision to the
    // configured hostname.
    if (c.nodeData != nullptr) {
        ASSERT_TRUE(dir.write("nodeData", c.nodeData));
    }
    // The table's replies name the variable a although VAR is asked for, and they still elect: the
    // second field only has to be there.
    EXPECT_EQ(elect("@VAR", c.hostname), c.elected) << c.what;
    std::string line = c.line;
    const std::string dirToken = "<dir>";
    // The table is built before the temporary directory exists, so a row writes <dir> and the real
    // path is put in here.
    const size_t at = line.find(dirToken);
    if (at != std::string::npos) line.replace(at, dirToken.size(), dir.path());
    bool found = false;
    // The whole text must match, but the log level is not looked at.
    for (const CapturingLogger::Line& l : log.lines()) found = found || l.text == line;
    EXPECT_TRUE(found) << c.what << ": no line \"" << line << "\"";
    // A lost election logs this line exactly once and a won one not at all.
    EXPECT_EQ(log.count(esInfo, "Sensor S disabled: reporting period is 0"), c.elected ? 0u : 1u) << c.what;
}

// Each row checks one log line, so the same input appears twice where two lines matter, as in the
// rows with no node data and hostname node3. In the row on the first line, ":node3:" stands framed
// on line two and is not found. The expected texts also show that blanks and newlines at the ends
// of the reply are cut before it is logged.
INSTANTIATE_TEST_SUITE_P(
    Table, ElectionCases,
    ::testing::Values(
        ElectionCase{"in node data", "vget:a:node3\n", "7:node3:x\n", "", true,
                     "Sensor S found singleton node name node3 in CFGR data (at position: 1)"},
        ElectionCase{"node data wins over the hostname", "vget:a:node3", "7:node3:x", "other", true,
                     "Sensor S this node is elected for restrict @VAR"},
        ElectionCase{"only the first line counts", "vget:a:node3", "7:node1:x\n:node3:\n", "other", false,
                     "Sensor S singleton node name node3 not found in CFGR data"},
        ElectionCase{"name at the line end is not framed", "vget:a:node3", "7:node3", "other", false,
                     "Sensor S this node is not elected for restrict @VAR"},
        ElectionCase{"no node data, configured hostname", "vget:a:node3", nullptr, "node3", true,
                     "Sensor S comparing singleton node name with hostname from config file: node3"},
        ElectionCase{"no node data file is an error", "vget:a:node3", nullptr, "node3", true,
                     "Sensor S unable to read VESK CFGR node data file <dir>/nodeData"},
        ElectionCase{"hostname compared exactly", "vget:a:node3", nullptr, "Node3", false,
                     "Sensor S this node is not elected for restrict @VAR"},
        ElectionCase{"two fields only", "vget::node3\n", nullptr, "node3", false,
                     "Sensor S could not retrieve valid singleton node from KREP output: vget::node3"},
        ElectionCase{"blanks only", "  \n\t\n", nullptr, "node3", false,
                     "Sensor S could not retrieve valid singleton node from KREP output: "}),
    testsupport::NameFromWhat());

// The variables error, empty, hang and flood make the fake misbehave, so these tests write no
// reply file. The error text splits at its colons into three fields and is refused only because
// the first is kavkrep and not vget.
TEST_F(ElectionTest, ErrorTextOfTheProgramEndsInTheMessage) {
    EXPECT_FALSE(elect("@error", "node3"));
    EXPECT_EQ(log.count(esError, "Sensor S could not retrieve valid singleton node from KREP output: "
                                 "kavkrep: no such variable: error"),
              1u);
}

TEST_F(ElectionTest, EmptyReplySwitchesOff) {
    // The configured hostname does not help here: it is compared only with a node name from a
    // valid reply.
    EXPECT_FALSE(elect("@empty", "node3"));
    EXPECT_EQ(log.count(esError, "Sensor S could not retrieve valid singleton node from KREP output: "), 1u);
}

// A node data file that is no regular file is unreadable: the election goes
// on to the configured name instead of waiting for a FIFO's writer.
TEST_F(ElectionTest, NodeDataFileOfAnOddKindFallsBackToTheHostname) {
    ASSERT_TRUE(dir.write("kavkrep.reply", "vget:a:node3\n"));
    const std::string fifo = dir.file("nodeData");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool timedOut = false;
    // The election runs under a guard of 10 seconds, longer than the 5 allowed to the program, so
    // an open that blocks on the FIFO fails this test instead of stopping the whole run.
    const bool elected =
        testsupport::callWithin(std::chrono::seconds(10), fifo, timedOut, [&] { return elect("@VAR", "node3"); });
    EXPECT_FALSE(timedOut) << "the election did not return";
    EXPECT_TRUE(elected);
    EXPECT_EQ(log.count(esError, "Sensor S unable to read VESK CFGR node data file " + fifo), 1u);
}

TEST_F(ElectionTest, ProgramThatCannotRunSwitchesOff) {
    // The script would print a valid reply that elects node3, but it is written without the
    // execute bit. The lost election shows that it was never run, not even through a shell.
    ASSERT_TRUE(dir.write("notexec", "#!/bin/sh\necho vget:a:node3\n"));
    settings.repositoryProgram = dir.file("notexec");
    EXPECT_FALSE(elect("@VAR", "node3"));
    EXPECT_EQ(log.count(esError, "Sensor S failed to run singleton query command: " + dir.file("notexec") + " vget VAR"),
              1u);
    settings.repositoryProgram = dir.file("absent");
    EXPECT_FALSE(elect("@VAR", "node3"));
}

TEST_F(ElectionTest, HangingProgramIsKilledAtTheTimeLimit) {
    settings.timeLimit = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(elect("@hang", "node3"));
    // The bound of 4 seconds lies under the fixture's limit of 5, so passing also proves that the
    // 300 ms set above were used.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_EQ(log.count(esError, "Sensor S singleton query command did not end within 300 ms and was killed: " +
                                     settings.repositoryProgram + " vget hang"),
              1u);
    EXPECT_EQ(log.count(esInfo, "Sensor S disabled: reporting period is 0"), 1u);
}

TEST_F(ElectionTest, EndlessOutputIsCutAtTheCapAndTheProgramKilled) {
    EXPECT_FALSE(elect("@flood", "node3"));
    // The fixture leaves outputCap at its default, hence 65536. The message must name the cap and
    // not the time limit, which also applies to this run.
    EXPECT_EQ(log.count(esError, "Sensor S singleton query command wrote more than 65536 bytes and was killed: " +
                                     settings.repositoryProgram + " vget flood"),
              1u);
}

TEST_F(ElectionTest, VariableIsOneArgumentNeverSeenByAShell) {
    ASSERT_TRUE(dir.write("kavkrep.reply", "vget:a:node3"));
    // Holds a separator, two forms of command substitution and a pipe. A shell would split or run
    // parts of it, and the touch would leave a file behind.
    const std::string evil = "x; touch " + dir.file("pwned") + " $(id) `id` | cat";
    EXPECT_TRUE(elect("@" + evil, "node3"));
    // Exactly two arguments arrive: vget, and the text after the @ with its blanks and signs
    // unchanged.
    EXPECT_EQ(args(), "vget\n" + evil + "\n");
    struct stat st;
    EXPECT_NE(stat(dir.file("pwned").c_str(), &st), 0);
}

TEST(ElectionRunner, DefaultsAreTheProductPathsAndLimits) {
    // Uses a new object rather than processSettings(), because the list fixture changes that one
    // while its tests run.
    SingletonElectionSettings defaults;
    EXPECT_EQ(defaults.repositoryProgram, "/usr/qtk/kavfs/bin/kavkrep");
    EXPECT_EQ(defaults.nodeDataFile, "/var/kavfs/gen/kavfsNodeData");
    EXPECT_EQ(defaults.timeLimit, std::chrono::seconds(30));
    EXPECT_EQ(defaults.outputCap, 65536u);
}

}  // namespace
