/*
 * Runs telvarctl command lines in process and checks the return code, the logged errors, the
 * service manager calls and the node's configuration file. The fixture gives each test a temporary
 * directory holding the lock file and the configuration, and a fake service manager. run() clears
 * the logger, so errors() covers the last run only, while service manager calls add up over a
 * test. Where the choice depends on the ring, the expected collectors come from
 * reference::chooseCollectors.
 */
#include "sensors/veskCfgCmds/TelvarCtrl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/veskCfgCmds/cfgUtil.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"
#include "tools/ReferenceRing.h"
#include "tools/ToolTestSupport.h"
#include "util/DaemonUtil.h"

namespace {

using tooltest::fixture;

// Keeps the order of the file, so comparisons with the result check order as well as content. A
// configuration without a collector list gives an empty vector.
std::vector<std::string> collectorsOf(const Cfg::Configuration& config) {
    std::vector<std::string> result;
    const Cfg::ParamVec* entries = nullptr;
    if (!config.getParamStore().getParamStoreVec(Cfg::COLLECTORS, entries)) return result;
    for (const Cfg::ParamValStore* entry : *entries) {
        std::string host, port;
        entry->getString(Cfg::COLHOST, host);
        entry->getString(Cfg::COLPORT, port);
        result.push_back(host + ":" + port);
    }
    return result;
}

// Returns -1 when the sensor list or the sensor is missing, which keeps those cases apart from the
// period 0 expected for sensors restricted to other nodes.
int periodOf(Cfg::Configuration& config, const std::string& sensor) {
    Cfg::ParamVec* sensors = sensorEntries(config);
    if (sensors == nullptr) return -1;
    Cfg::ParamVec::iterator match = findSensor(*sensors, sensor);
    int period = -1;
    if (match != sensors->end()) (*match)->getInt(Cfg::SENSPERIOD, period);
    return period;
}

// One node with its own lock file, daemon configuration and service manager.
class TelvarctlRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        serviceManager.useInProcess();
        paths.lockFile = dir.file("KelvoSensors.lck");
        paths.cfgFile = dir.file("KelvoSensors.cfg");
    }
    // The paths are set through a free function, not on the fixture, so default ones are put back
    // for whatever runs next in this process.
    void TearDown() override { setServiceManagerPaths(ServiceManagerPaths()); }

    int run(std::initializer_list<std::string> words) {
        logger.clear();
        tooltest::Args args(words);
        return runTelvarctl(args.argc(), args.argv(), paths, &logger, &usage);
    }
    std::vector<std::string> errors() const { return tooltest::loggedTexts(logger); }
    // Loads with a logger of its own, so that messages from reading the file back do not mix with
    // those of the run under test.
    std::unique_ptr<Cfg::Configuration> written() {
        CapturingLogger quiet;
        return loadConfig(paths.cfgFile, quiet);
    }
    std::string cluster(const std::string& name, const std::string& text) {
        dir.write(name, text);
        return dir.file(name);
    }

    // Must stay ahead of serviceManager, whose initializer already calls dir.path().
    testsupport::TempDir dir{"telvarctl"};
    tooltest::FakeServiceManager serviceManager{dir.path()};
    CapturingLogger logger;
    std::ostringstream usage;
    TelvarCtrlPaths paths;
};

TEST_F(TelvarctlRun, EnableWritesTheNodeConfigurationAndRestartsOnce) {
    ASSERT_EQ(run({"telvarctl", "enable", "7", "NodeB", fixture("cluster.cfg"), "GroupZ"}), 0);
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"restart quorind.service"});
    EXPECT_TRUE(errors().empty());
    EXPECT_FALSE(fileExists(paths.lockFile));

    std::unique_ptr<Cfg::Configuration> config = written();
    ASSERT_TRUE(config);
    // The reference returns a sorted set, so this also requires the file to list its collectors in
    // candidate order. splitCandidate supplies the port where a candidate such as coll2 has none.
    std::vector<std::string> expected;
    for (const std::string& candidate :
         reference::chooseCollectors({"coll1:4739", "coll2", "coll3:9000"}, 2, "7")) {
        std::string host, port;
        ASSERT_TRUE(splitCandidate(candidate, host, port));
        expected.push_back(host + ":" + port);
    }
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(collectorsOf(*config), expected);
    EXPECT_EQ(periodOf(*config, "CPU"), 1);
    EXPECT_EQ(periodOf(*config, "Load"), 0);      // nodeA or GroupX only
    EXPECT_EQ(periodOf(*config, "VeskPool"), 0);  // groupY only
    EXPECT_EQ(periodOf(*config, "VeskQoS"), 10);  // elected node: left to the daemon

    const std::string first = testsupport::readText(paths.cfgFile);
    // Replacing the file through a rename would give it a new inode even if the text were the
    // same, so the inode is compared as well as the content.
    struct stat before;
    ASSERT_EQ(stat(paths.cfgFile.c_str(), &before), 0);
    ASSERT_EQ(run({"telvarctl", "update", "7", "NodeB", fixture("cluster.cfg"), "GroupZ"}), 0);
    EXPECT_EQ(serviceManager.calls().size(), 1u);  // no change: no restart
    struct stat after;
    ASSERT_EQ(stat(paths.cfgFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten
    EXPECT_EQ(testsupport::readText(paths.cfgFile), first);
}

TEST_F(TelvarctlRun, SameValuesInOtherOrderAndLayoutCountAsUnchanged) {
    ASSERT_EQ(run({"telvarctl", "enable", "7", "NodeA", fixture("cluster.cfg")}), 0);
    std::unique_ptr<Cfg::Configuration> config = written();
    ASSERT_TRUE(config);
    Cfg::ParamVec* sensors = sensorEntries(*config);
    ASSERT_NE(sensors, nullptr);
    // Reversed sensors, an extra comment and another indent change the bytes but none of the
    // values. The second enable must then leave this text in place, and the single restart counted
    // below belongs to the first enable.
    std::reverse(sensors->begin(), sensors->end());
    std::ostringstream text;
    text << "# rewritten by hand\n\n";
    Cfg::CfgFileParser::dumpCfg(text, "  ", config->getParamStore());
    ASSERT_TRUE(dir.write("KelvoSensors.cfg", text.str()));

    ASSERT_EQ(run({"telvarctl", "enable", "7", "NodeA", fixture("cluster.cfg")}), 0);
    EXPECT_EQ(serviceManager.calls().size(), 1u);
    EXPECT_EQ(testsupport::readText(paths.cfgFile), text.str());
    EXPECT_EQ(periodOf(*config, "Load"), 1);  // the node itself is named
}

TEST_F(TelvarctlRun, DisableStopsTheServiceAndDeletesTheFile) {
    ASSERT_TRUE(dir.write("KelvoSensors.cfg", "colRedundancy = 1\n"));
    // Disable needs no readable cluster file: the extra words, one of them a path that does not
    // exist, do not make it fail.
    EXPECT_EQ(run({"telvarctl", "disable", "ignored", "/no/such/file"}), 0);
    EXPECT_EQ(serviceManager.calls(), std::vector<std::string>{"stop quorind.service"});
    EXPECT_FALSE(fileExists(paths.cfgFile));

    ASSERT_TRUE(dir.write("KelvoSensors.cfg", "colRedundancy = 1\n"));
    // The message shows the raw wait status, with the exit code in the high byte: 3 * 256 = 768.
    serviceManager.failWith(3);
    EXPECT_EQ(run({"telvarctl", "disable"}), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"could not stop quorind (rc=768)"});
    EXPECT_FALSE(fileExists(paths.cfgFile));  // deleted all the same
    EXPECT_FALSE(fileExists(paths.lockFile));
}

TEST_F(TelvarctlRun, NodeAttributesAreTheLoweredNameAndClasses) {
    TelvarCtrl ctrl(logger, &usage);
    tooltest::Args fourArgs({"telvarctl", "enable", "7", "NodeA", fixture("cluster.cfg")});
    ASSERT_TRUE(ctrl.init(fourArgs.argc(), fourArgs.argv(), paths.lockFile));
    EXPECT_EQ(ctrl.getNodeAttributes(), (stringSet_t{"nodea"}));
    // Both controllers use the same lock file and the first is still in scope, so its lock is
    // given up before the second init.
    ctrl.releaseCfgLock();

    TelvarCtrl withClasses(logger, &usage);
    // The leading, doubled and trailing commas yield no empty attributes; just the two class names
    // join the node name.
    tooltest::Args fiveArgs({"telvarctl", "enable", "7", "NodeA", fixture("cluster.cfg"), ",Class1,,CLASS2,"});
    ASSERT_TRUE(withClasses.init(fiveArgs.argc(), fiveArgs.argv(), paths.lockFile));
    EXPECT_EQ(withClasses.getNodeAttributes(), (stringSet_t{"nodea", "class1", "class2"}));
}

TEST_F(TelvarctlRun, CollectorListTakesTheLengthOfTheChoice) {
    // The old list has three collectors and there are two candidates, so it must shrink to two.
    // The second file below goes the other way, from one collector to two. That changes the node's
    // configuration again, hence two restarts in total.
    const std::string three = cluster("three.cfg",
                                      "colCandidates = \"x\", \"y\"\n"
                                      "collectors = { host = \"a\" port = \"1\" }, { host = \"b\" port = \"2\" },"
                                      " { host = \"c\" port = \"3\" }\n");
    ASSERT_EQ(run({"telvarctl", "enable", "1", "n", three}), 0);
    EXPECT_EQ(collectorsOf(*written()), (std::vector<std::string>{"x:4739", "y:4739"}));

    const std::string one = cluster("one.cfg",
                                    "colCandidates = \"q:7000\", \"p\"\ncollectors = { host = \"a\" port = \"1\" }\n");
    ASSERT_EQ(run({"telvarctl", "enable", "1", "n", one}), 0);
    EXPECT_EQ(collectorsOf(*written()), (std::vector<std::string>{"p:4739", "q:7000"}));
    EXPECT_EQ(serviceManager.calls().size(), 2u);
}

TEST_F(TelvarctlRun, FewerDistinctCollectorsThanAskedAreWrittenWithAnError) {
    const std::string cfg = cluster("dups.cfg", "colCandidates = \"a\", \"a\", \"a\", \"b\"\ncolRedundancy = 3\n");
    ASSERT_EQ(run({"telvarctl", "enable", "12", "n", cfg}), 0);
    // Three is less than the four candidates listed, so the reference goes through the ring, where
    // only a and b can own positions. At most two can be chosen; the run still succeeds and
    // restarts the service.
    std::set<std::string> found = reference::chooseCollectors({"a", "a", "a", "b"}, 3, "12");
    ASSERT_LT(found.size(), 3u);
    EXPECT_EQ(errors(), std::vector<std::string>{"Only " + std::to_string(found.size()) +
                                                 " of 3 collectors could be chosen from the collector candidates."});
    EXPECT_EQ(collectorsOf(*written()).size(), found.size());
    EXPECT_EQ(serviceManager.calls().size(), 1u);
}

TEST_F(TelvarctlRun, CandidateWithoutHostFailsAndWritesNothing) {
    // The second candidate consists of separators alone. One such entry fails the whole run,
    // although b would be usable.
    const std::string cfg = cluster("nohost.cfg", "colCandidates = \"b\", \":::\"\n");
    EXPECT_EQ(run({"telvarctl", "enable", "1", "n", cfg}), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"Collector candidate \":::\" names no host."});
    EXPECT_FALSE(fileExists(paths.cfgFile));
    EXPECT_TRUE(serviceManager.calls().empty());
}

TEST_F(TelvarctlRun, FailedWriteKeepsTheOldFileAndRestartsNothing) {
    const std::string old = "colRedundancy = 1\ncolCandidates = \"old\"\n";
    ASSERT_TRUE(dir.write("KelvoSensors.cfg", old));
    int rc;
    {
        // The limit lives in its own block so that it covers the run and not the checks after it.
        tooltest::FileSizeLimit limit(64);  // far below a whole configuration
        rc = run({"telvarctl", "enable", "7", "NodeA", fixture("cluster.cfg")});
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errors(), (std::vector<std::string>{"Cannot write " + paths.cfgFile + ": File too large",
                                                  "Could not write to file " + paths.cfgFile}));
    EXPECT_EQ(testsupport::readText(paths.cfgFile), old);
    EXPECT_TRUE(serviceManager.calls().empty());
    // Neither a partly written file nor the lock file may be left behind.
    EXPECT_EQ(testsupport::listDir(dir.path()), (std::vector<std::string>{"KelvoSensors.cfg", "systemctl"}));
}

TEST_F(TelvarctlRun, FailedRestartKeepsTheNewFile) {
    // The file is written before the restart and is not rolled back when that fails. Exit code 1
    // is reported as 1 * 256.
    serviceManager.failWith(1);
    EXPECT_EQ(run({"telvarctl", "enable", "7", "NodeA", fixture("cluster.cfg")}), -1);
    EXPECT_EQ(errors(), std::vector<std::string>{"could not restart quorind (rc=256)"});
    EXPECT_TRUE(written());
}

}  // namespace
