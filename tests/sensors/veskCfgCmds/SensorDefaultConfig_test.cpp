/*
 * Pins the built-in configuration: the default values, and the schema tables that say which keys
 * exist, with their option letters and help text. Defaults are read from a SensorDefaultConfig
 * instance, while the definitions are static, shared by all instances and ready once a config has
 * been constructed or init_static has run. Counts and texts are compared exactly, so a new key,
 * default sensor or option letter needs its numbers changed here too.
 */
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Cfg;

TEST(SensorDefaultConfig, DefaultValues) {
    SensorDefaultConfig config;
    const ParamValStore& s = config.get_KelvoSensorsConfig();
    EXPECT_EQ(s.size(), 20u);
    // These keys are defined but have no default, which accounts for the difference between the 25
    // definitions and the 20 entries stored.
    for (const std::string& absent : {MONREMOTEFS, METACFGDIR, SENSORTCPTIMEOUT, COLAUTOFED, BLASTERMODE})
        EXPECT_EQ(s.getParams().count(absent), 0u) << absent;

    const ParamVec* collectors = nullptr;
    ASSERT_TRUE(s.getParamStoreVec(COLLECTORS, collectors));
    ASSERT_EQ(collectors->size(), 1u);
    std::string str;
    EXPECT_TRUE((*collectors)[0]->getString(COLHOST, str));
    EXPECT_EQ(str, "");
    EXPECT_TRUE((*collectors)[0]->getString(COLPORT, str));
    EXPECT_EQ(str, "4739");

    const ParamVec* sensors = nullptr;
    ASSERT_TRUE(s.getParamStoreVec(SENSORS, sensors));
    ASSERT_EQ(sensors->size(), 32u);
    // Starts at a value that differs from the expected one, so a getter that returns true without
    // writing its result is noticed.
    int period = -1;
    EXPECT_TRUE((*sensors)[0]->getString(SENSNAME, str));
    EXPECT_EQ(str, "CPU");
    // The last of the 32 entries. With CPU at index 0 this checks both ends of the list, so a
    // sensor appended to the defaults moves this index as well.
    EXPECT_TRUE((*sensors)[31]->getString(SENSNAME, str));
    EXPECT_EQ(str, "Veskkavhealth");
    EXPECT_TRUE((*sensors)[31]->getInt(SENSPERIOD, period));
    EXPECT_EQ(period, 30);
    // The schema defines eight keys for a sensor, but a default block sets just two of them.
    for (const ParamValStore* block : *sensors) EXPECT_EQ(block->size(), 2u);

    int redundancy = 0;
    EXPECT_TRUE(s.getInt(COLREDUNDANCY, redundancy));
    EXPECT_EQ(redundancy, 2);
    bool daemonize = false;
    EXPECT_TRUE(s.getFlag(DAEMONIZE, daemonize));
    EXPECT_TRUE(daemonize);
    EXPECT_TRUE(s.getString(CONFIG, str));
    EXPECT_EQ(str, "/opt/Orvane/kelvo/KelvoSensors.cfg");
}

// A moved install must still find its proxies; the standard build keeps
// the /opt/Orvane/kelvo paths. The Ceph proxies come from elsewhere and stay.
TEST(SensorDefaultConfig, ProxyPathsFollowTheInstallDirectory) {
    SensorDefaultConfig config;
    const ParamValStore& s = config.get_KelvoSensorsConfig();
    // Set by the build, so the expected proxy paths move with it, while the configuration file's
    // path is a fixed text like the Ceph ones.
    const std::string installDir = KELVO_PROXY_DIR;
    const std::pair<std::string, std::string> expected[] = {
        {KAVSTAT, installDir + "/KavstatSockProxy"},
        {KAVCMD, installDir + "/KavCmdProxy"},
        {KAVDFCMD, installDir + "/KavDFProxy"},
        {CEPHRADOS, "/opt/Orvane/kelvo/Quarnel"},
        {CEPHMON, "/opt/Orvane/kelvo/Quarvik"},
        {CONFIG, "/opt/Orvane/kelvo/KelvoSensors.cfg"},
    };
    for (const auto& key : expected) {
        std::string path;
        EXPECT_TRUE(s.getString(key.first, path)) << key.first;
        EXPECT_EQ(path, key.second) << key.first;
    }
}

TEST(SensorDefaultConfig, SchemaTablesAndRepeatedRegistration) {
    SensorDefaultConfig first;
    EXPECT_EQ(SensorDefaultConfig::init_static_flag, 1);
    const ParamDefStore& top = SensorDefaultConfig::get_KelvoSensorsDefinition();
    EXPECT_EQ(top.getDefs().size(), 25u);
    EXPECT_EQ(SensorDefaultConfig::get_SensorsDefinition().getDefs().size(), 8u);
    EXPECT_EQ(SensorDefaultConfig::get_CollectorDefinition().getDefs().size(), 2u);
    EXPECT_EQ(SensorDefaultConfig::get_BlasterDefinition().getDefs().size(), 2u);
    // An assertion that ends the test, because the next line dereferences the result. A letter
    // that no definition uses, such as 'S' below, gives null.
    ASSERT_NE(top.getDefByOption('d'), nullptr);
    EXPECT_EQ(top.getDefByOption('d')->name, DAEMONIZE);
    EXPECT_EQ(top.getDefByOption('S'), nullptr);
    // Compares addresses: the entry for a nested block must point at the shared table itself, not
    // at a copy of it.
    EXPECT_EQ(top.getDefByName(SENSORS)->paramDefMap, &SensorDefaultConfig::get_SensorsDefinition());
    EXPECT_EQ(top.getDefByName(BLASTERMODE)->paramDefMap, &SensorDefaultConfig::blasterDefStore);

    // The help text is taken before and after registering again. Comparing it shows changed or
    // repeated option entries, which the count of definitions alone could miss.
    std::ostringstream before;
    top.printHelp(before);
    SensorDefaultConfig second;
    SensorDefaultConfig::init_static();
    std::ostringstream after;
    top.printHelp(after);
    EXPECT_EQ(before.str(), after.str());
    EXPECT_EQ(top.getDefs().size(), 25u);
    EXPECT_TRUE(first.get_KelvoSensorsConfig() == second.get_KelvoSensorsConfig());
}

TEST(SensorDefaultConfig, OptionStringAndHelpText) {
    // Fills the tables without constructing a config. The test can't count on another one having
    // done so, since it may run alone or first.
    SensorDefaultConfig::init_static();
    const ParamDefStore& top = SensorDefaultConfig::get_KelvoSensorsDefinition();
    std::string opts;
    top.getOptString(opts);
    // In getopt's notation a colon marks an option that takes an argument, so F, d and p are plain
    // switches. Letters come in character order, capitals first, and the help lists the same 17.
    // That is fewer than the 25 definitions, as a key needs no letter.
    EXPECT_EQ(opts, "C:E:FG:I:K:L:M:N:P:Q:R:V:W:X:dp");
    std::ostringstream help;
    top.printHelp(help);
    EXPECT_EQ(help.str(),
              "Options: \n"
              "\t-C: Path and name of the configuration file.\n"
              "\t-E: Path to the directory where meta configuration files are found.\n"
              "\t-F: Monitor mounted remote filesystems in addition to the local filesystems\n"
              "\t-G: Path and name of the KavCmdProxy executable.\n"
              "\t-I: Interface/address used for outgoing IPFIX traffic. Default: any.\n"
              "\t-K: Path and name of the KavDFProxy executable.\n"
              "\t-L: Path and name of logfile. Default: stdout.\n"
              "\t-M: Path and name of the KavstatSockProxy executable.\n"
              "\t-N: Optional hostname to be used instead of the configured Linux hostname\n"
              "\t-P: Path and name of the Quarnel executable.\n"
              "\t-Q: Path and name of the Quarvik executable.\n"
              "\t-R: Path to the directory where the PID file is stored.\n"
              "\t-V: Log file level. Must be debug, info, warning, error\n"
              "\t-W: Path and name of the smbstatus executable.\n"
              "\t-X: Path and name of the zelt_probe executable.\n"
              "\t-d: Daemonize (put in background)\n"
              "\t-p: Delay the initial poll of sensors with longer intervals\n");
}
