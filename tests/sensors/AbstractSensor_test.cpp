/*
 * Checks what concrete sensors inherit from AbstractSensor: the templates and metadata built from
 * a table of metric rows, the bounded string copy, the node identifier and the lookup of the
 * cluster name. A FakeSensor stands in for a real sensor, and a capturing logger shows what was
 * reported. The daemon configuration and the host name source are static, hence shared by all
 * sensors, so the tests that replace them must put them back. The cluster name lookup reads a file
 * per sensor and tells its outcome through sourceOK and the log.
 */
#include "sensors/AbstractSensor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/OddFiles.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"
#include "support/fake/FakeSensor.h"
#include "util/Configuration.h"
#include "util/FNV1AHash.h"
#include "util/LoggerBackend.h"

using LogNameSpace::esDebug;
using LogNameSpace::esError;
using LogNameSpace::esInfo;

namespace {

// Identifier and length both grow with the row number, so a template or metadata record taken from
// the wrong row is noticed.
std::vector<MetricsMetadata> eightRows() {
    std::vector<MetricsMetadata> rows;
    for (uint16_t i = 0; i < 8; ++i) {
        MetricsMetadata row{};
        snprintf(row.metricName, sizeof(row.metricName), "metric_%u", i);
        row.metricID = static_cast<uint16_t>(20000 + i);
        row.metricType = DT_UINT_32;
        row.metricLen = static_cast<uint16_t>(4 + i);
        row.metricSemantic = SEMTYPE_QUANTITY;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

TEST(AbstractSensorTest, BuildsTemplatesAndNetworkOrderMetadataPerVirtualSensor) {
    const std::vector<MetricsMetadata> rows = eightRows();
    // The eight rows are shared out in order: the first five go to virtual sensor 0 and the next
    // three to virtual sensor 1.
    FakeSensor sensor(SensorID::TestSensor2, rows, {5, 3}, 2000000);

    EXPECT_EQ(SensorID::TestSensor2, sensor.getSensorID());
    EXPECT_EQ("TestSensor2", sensor.getName());
    EXPECT_EQ(2u, sensor.getNumVirtualSensors());
    EXPECT_EQ(2000000u, sensor.getPollPeriod());
    EXPECT_EQ(0u, sensor.getTimerID());
    EXPECT_TRUE(sensor.isValid());
    EXPECT_TRUE(sensor.firstRun && sensor.sourceOK && sensor.sourcePrevOK);
    EXPECT_TRUE(sensor.filter.empty());
    EXPECT_EQ(5u, sensor.getNumFields(0));
    EXPECT_EQ(3u, sensor.getNumFields(1));
    // An index past the last virtual sensor gives zero fields instead of reading out of range.
    EXPECT_EQ(0u, sensor.getNumFields(2));

    // The field lengths 40 + 2 + 2 + 2 + 2 add up to 48, the size of one metadata record.
    const std::vector<FieldSpecifier> metaDef = {
        {102, 40, 2}, {2, 2, 2}, {103, 2, 2}, {104, 2, 2}, {105, 2, 2}};
    EXPECT_EQ(metaDef, *sensor.getMetaDataDef());

    const std::vector<FieldSpecifier>& fields = *sensor.getMetricDataDef();
    // There is one field list for all virtual sensors together, in table order.
    ASSERT_EQ(8u, fields.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ((FieldSpecifier{rows[i].metricID, rows[i].metricLen, 2}), fields[i]) << i;
    }

    const dataSet_t* meta = sensor.getMetaData();
    EXPECT_EQ(5u, meta[0].numSets);
    EXPECT_EQ(48u, meta[0].setLength);
    EXPECT_EQ(3u, meta[1].numSets);
    EXPECT_EQ(48u, meta[1].setLength);
    const MetricsMetadata* second = static_cast<const MetricsMetadata*>(meta[1].data);
    // Both sets point into one shared array; the second begins right after the five records of the
    // first.
    EXPECT_EQ(static_cast<const MetricsMetadata*>(meta[0].data) + 5, second);

    // The metadata records are the table with its numbers in network order.
    const MetricsMetadata& sixth = second[0];
    EXPECT_STREQ("metric_5", sixth.metricName);
    EXPECT_EQ(htons(20005), sixth.metricID);
    EXPECT_EQ(htons(DT_UINT_32), sixth.metricType);
    EXPECT_EQ(htons(9), sixth.metricLen);
    EXPECT_EQ(htons(SEMTYPE_QUANTITY), sixth.metricSemantic);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&sixth.metricID);
    EXPECT_EQ(0x4e, bytes[0]);  // 20005 = 0x4e25, big-endian
    EXPECT_EQ(0x25, bytes[1]);

    // Until setLogger is called a sensor has a stub logger carrying its own name, so logging needs
    // no null check.
    auto* stub = dynamic_cast<LoggerStub*>(sensor.getLogger());
    ASSERT_NE(nullptr, stub);
    EXPECT_EQ("TestSensor2", stub->getName());
    EXPECT_TRUE(AbstractSensor::monRemoteFs);
}

TEST(AbstractSensorTest, InconsistentTablesAreMarkedInvalidAndStayInBounds) {
    const std::vector<MetricsMetadata> rows = eightRows();
    {
        // Row counts add up to more than the table holds.
        FakeSensor sensor(SensorID::TestSensor1, std::vector<MetricsMetadata>(rows.begin(), rows.begin() + 3),
                          {2, 5});
        EXPECT_FALSE(sensor.isValid());
        // The first virtual sensor takes its 2 rows, and the second wants 5 but gets the 3 - 2 = 1
        // that is left. The metadata set is clipped in the same way, so walking it stays inside
        // the table.
        EXPECT_EQ(2u, sensor.getNumFields(0));
        EXPECT_EQ(1u, sensor.getNumFields(1));
        EXPECT_EQ(1u, sensor.getMetaData()[1].numSets);
    }
    {
        // Row counts add up to less than the table holds.
        FakeSensor sensor(SensorID::TestSensor1, rows, {2, 3});
        EXPECT_FALSE(sensor.isValid());
    }
    {
        // The row count matches the table here, so the identifier outside the name table is what
        // makes the sensor invalid.
        FakeSensor sensor(static_cast<SensorID::SensorID>(200), rows, {8});
        EXPECT_FALSE(sensor.isValid());
        EXPECT_EQ("Unknown", sensor.getName());
    }
}

TEST(AbstractSensorTest, SetFilterStoresTextAndLogsIt) {
    FakeSensor sensor;
    CapturingLogger* log = captureLogOf(sensor);
    sensor.setFilter("netdev_name=lo.*");
    EXPECT_EQ("netdev_name=lo.*", sensor.getFilter());
    EXPECT_EQ(1u, log->count(esDebug, "Set filter to netdev_name=lo.*"));
}

TEST(AbstractSensorTest, SafeStrncpyKeepsAtMostNMinusOneCharacters) {
    struct Case {
        size_t n;
        const char* src;
        const char* expected;  // the n bytes afterwards, NUL-padded
    };
    const Case cases[] = {
        {8, "abc", "abc\0\0\0\0\0"},
        {4, "abcd", "abc\0"},
        {4, "abcdefgh", "abc\0"},
        {1, "abc", "\0"},
    };
    for (const Case& c : cases) {
        char buf[16];
        // The filler shows which bytes the call wrote: everything below n must change as expected,
        // and the byte at n must stay an x.
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(buf, AbstractSensor::safeStrncpy(buf, c.src, c.n));
        // Compares all n bytes, so the NUL padding after a short text counts too.
        EXPECT_EQ(0, memcmp(buf, c.expected, c.n)) << c.src << " n=" << c.n;
        EXPECT_EQ('x', buf[c.n]) << "wrote past n for " << c.src;
    }
    char untouched[4] = {'x', 'x', 'x', 'x'};
    // With n of 0 there is no room even for a NUL, so nothing may be written; n - 1 would wrap
    // around to a huge length.
    AbstractSensor::safeStrncpy(untouched, "abc", 0);
    EXPECT_EQ(0, memcmp(untouched, "xxxx", 4));
}

// Runs getNodeID with a chosen configuration and host name source. The configuration wins if it
// holds a name that is not empty; otherwise the source is asked.
class NodeIDTest : public ::testing::Test {
protected:
    // Both settings are static and would reach later tests. The reset also runs before the
    // fixture's members are destroyed, so no pointer to the freed configuration remains.
    void TearDown() override {
        AbstractSensor::setDaemonConfig(nullptr);
        AbstractSensor::setHostNameSource(nullptr);
    }

    // A configuration whose top level holds only "hostname".
    void configureHostName(const std::string& name) {
        values.putStr("hostname", name);
        config.reset(new Cfg::Configuration(defs, values));
        // Has to follow each reset, which destroys the configuration that was registered before.
        AbstractSensor::setDaemonConfig(config.get());
    }

    static std::string nameIn(const char* buf) { return std::string(buf); }

    Cfg::ParamDefStore defs;
    Cfg::ParamValStore values;
    std::unique_ptr<Cfg::Configuration> config;
};

TEST_F(NodeIDTest, ConfiguredNameIsUsedAndHashedOverTheWholePaddedBuffer) {
    AbstractSensor::setHostNameSource([](char*, size_t) -> int {
        ADD_FAILURE() << "the system host name must not be asked";
        return -1;
    });
    configureHostName("node3");
    char buf[64];
    // Filled with x so that the zeros checked below must come from getNodeID.
    memset(buf, 'x', sizeof(buf));
    uint32_t id = AbstractSensor::getNodeID(buf, 64);
    EXPECT_EQ("node3", nameIn(buf));
    for (size_t i = 5; i < 64; ++i) ASSERT_EQ('\0', buf[i]) << i;

    char expected[64] = "node3";
    // The hash runs over all 64 bytes, padding included. Hashing just the five letters gives
    // another number, so changing the buffer length or the padding would change a node's
    // identifier.
    EXPECT_EQ(FNV1AHash32(expected, 64), id);
    EXPECT_NE(FNV1AHash32("node3", 5), id);
    // Same identifier on every call.
    EXPECT_EQ(id, AbstractSensor::getNodeID(buf, 64));
}

TEST_F(NodeIDTest, LongConfiguredNamesAreCutTo63Characters) {
    // 63 characters are what fits into 64 bytes beside the NUL.
    const std::string base(63, 'n');
    configureHostName(base + "A");
    char first[64];
    uint32_t id1 = AbstractSensor::getNodeID(first, 64);
    EXPECT_EQ(base, nameIn(first));

    configureHostName(base + "BCDEFGHIJ");
    char second[64];
    uint32_t id2 = AbstractSensor::getNodeID(second, 64);
    EXPECT_EQ(base, nameIn(second));
    // Names that differ only after the 63rd character end up with the same identifier.
    EXPECT_EQ(id1, id2);
    EXPECT_EQ(FNV1AHash32(second, 64), id2);
}

TEST_F(NodeIDTest, FallsBackToTheSystemHostName) {
    AbstractSensor::setHostNameSource([](char* name, size_t len) -> int {
        strncpy(name, "sysnode", len);
        return 0;
    });
    char buf[64];
    // No configuration at all, then a configuration with an empty name.
    uint32_t id = AbstractSensor::getNodeID(buf, 64);
    EXPECT_EQ("sysnode", nameIn(buf));
    configureHostName("");
    // An empty configured name counts as none, so the result is the same as without a
    // configuration.
    EXPECT_EQ(id, AbstractSensor::getNodeID(buf, 64));
    EXPECT_EQ("sysnode", nameIn(buf));
}

TEST_F(NodeIDTest, HostNameFailuresGiveTruncatedOrUnknownName) {
    char buf[64];
    AbstractSensor::setHostNameSource([](char* name, size_t len) -> int {
        memset(name, 'h', len);  // truncated, without a NUL
        errno = ENAMETOOLONG;
        return -1;
    });
    uint32_t id = AbstractSensor::getNodeID(buf, 64);
    // A name that was merely too long is still used: the last byte is overwritten with a NUL,
    // which leaves 63 of the 64 letters.
    EXPECT_EQ(std::string(63, 'h'), nameIn(buf));
    EXPECT_EQ(FNV1AHash32(buf, 64), id);

    AbstractSensor::setHostNameSource([](char* name, size_t len) -> int {
        memset(name, 'g', len);
        errno = EFAULT;
        return -1;
    });
    id = AbstractSensor::getNodeID(buf, 64);
    // After any other error the buffer's content can't be relied on, so the letters written by the
    // source are replaced by a fixed text.
    EXPECT_EQ("..unknown-hostname..", nameIn(buf));
    char expected[64] = "..unknown-hostname..";
    // The fixed text is hashed like a name, so hosts that fail in this way share one identifier.
    EXPECT_EQ(FNV1AHash32(expected, 64), id);

    // A buffer too small for the fallback text still stays in bounds.
    char small[8];
    AbstractSensor::getNodeID(small, 8);
    // Eight bytes hold seven characters of the fallback text and the NUL.
    EXPECT_EQ("..unkno", nameIn(small));
}

TEST_F(NodeIDTest, RealHostNameIsNulTerminated) {
    char buf[64];
    // No source is set here, so the name comes from the system the test runs on and only its form
    // can be checked.
    AbstractSensor::getNodeID(buf, 64);
    EXPECT_NE(nullptr, memchr(buf, '\0', 64));
    EXPECT_FALSE(nameIn(buf).empty());
}

// Gives each test a sensor whose cluster file lies in a temporary directory. The file doesn't
// exist until writeFile is called, so a test that skips it sees a missing file.
class ClusterNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        path = dir.file("kavfs.cfg");
        log = captureLogOf(sensor);
        sensor.setClusterCfgFile(path);
    }
    void writeFile(const std::string& text) {
        // Opening the stream truncates the file, so each call replaces the earlier content.
        std::ofstream out(path);
        out << text;
    }

    testsupport::TempDir dir{"kelvo-cluster"};
    std::string path;
    FakeSensor sensor;
    CapturingLogger* log = nullptr;
};

TEST_F(ClusterNameTest, DefaultPathIsTheFileSystemsConfigFile) {
    FakeSensor other;
    EXPECT_EQ("/var/kavfs/gen/kavfs.cfg", other.getClusterCfgFile());
}

TEST_F(ClusterNameTest, NonEmptyNameIsKeptWithoutReadingTheFile) {
    std::string name = "known";
    // The argument is both input and output: a name already there is taken as the answer. The file
    // is missing in this test, so an attempt to read it would show up in the log and in sourceOK.
    EXPECT_TRUE(sensor.getLocalClusterName(name));
    EXPECT_EQ("known", name);
    EXPECT_TRUE(log->lines().empty());
    EXPECT_TRUE(sensor.sourceOK);
}

TEST_F(ClusterNameTest, FirstLineWithKeyAndValueWins) {
    struct Case {
        const char* file;
        bool found;
        const char* name;
        size_t linesRead;
    };
    // A key without a value is skipped and the search goes on, the key is case-sensitive, blanks
    // around it don't matter, only the first word after it is taken, and the last line needs no
    // newline.
    const Case cases[] = {
        {"clusterName vesk1.example.com\n", true, "vesk1.example.com", 1},
        {"foo bar\nclusterName\nclusterName first\nclusterName second\n", true, "first", 3},
        {"  clusterName \t spaced  trailing words\n", true, "spaced", 1},
        {"clusterId 42\nclusterName last", true, "last", 2},
        {"clustername lower\nCLUSTERNAME upper\n", false, "", 2},
        {"clusterName\n", false, "", 1},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        writeFile(c.file);
        log->clear();
        // The sensor is shared by all cases, and a case without a name leaves the flag false, so
        // it is set again each time.
        sensor.sourceOK = true;
        // Must be a new, empty string for each case, as a name left from the last one would end
        // the lookup at once.
        std::string name;
        EXPECT_EQ(c.found, sensor.getLocalClusterName(name));
        EXPECT_EQ(c.name, name);
        size_t debugLines = 0;
        // Finding the prefix at position 0 makes the comparison true, which adds 1; other log
        // lines add 0.
        for (const auto& line : log->lines()) debugLines += line.text.rfind("cfgLine: ", 0) == 0;
        // One such line is logged per line read, which shows that reading stops at the match: the
        // second case has four lines and reads three.
        EXPECT_EQ(c.linesRead, debugLines);
        if (c.found) {
            EXPECT_EQ(1u, log->count(esInfo, std::string("Using cluster name ") + c.name));
            EXPECT_TRUE(sensor.sourceOK);
        } else {
            EXPECT_EQ(1u, log->count(esError, "Can not find clusterName in config file " + path + "."));
            EXPECT_FALSE(sensor.sourceOK);
        }
    }
}

TEST_F(ClusterNameTest, MissingFileIsLoggedOncePerOutage) {
    std::string name;
    EXPECT_FALSE(sensor.getLocalClusterName(name));
    EXPECT_FALSE(sensor.sourceOK);
    EXPECT_EQ(1u, log->count(esError, "Can not read config file " + path));

    // Later polls of the same outage stay quiet.
    sensor.firstRun = false;
    sensor.sourcePrevOK = false;
    log->clear();
    EXPECT_FALSE(sensor.getLocalClusterName(name));
    EXPECT_TRUE(log->lines().empty());

    // The default path is named in the message.
    FakeSensor other;
    CapturingLogger* otherLog = captureLogOf(other);
    other.setClusterCfgFile(dir.file("missing/kavfs.cfg"));
    EXPECT_FALSE(other.getLocalClusterName(name));
    EXPECT_TRUE(otherLog->contains(esError, "Can not read config file " + dir.file("missing/kavfs.cfg")));
}

// What is no regular file cannot hold the name: the lookup fails at once
// instead of waiting for a FIFO's writer or reading a device without end.
TEST_F(ClusterNameTest, OddFileKindsAreUnreadable) {
    std::vector<testsupport::OddFile> cases(std::begin(testsupport::ODD_FILES), std::end(testsupport::ODD_FILES));
    // No kind: the name leads nowhere.
    cases.push_back(
        {"link loop", nullptr, true, [](const std::string& p) { return symlink(p.c_str(), p.c_str()) == 0; }});
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Each kind gets a path of its own, since nothing removes the file made for the case
        // before.
        const std::string node = dir.file("odd-" + std::to_string(i));
        ASSERT_TRUE(cases[i].make(node)) << strerror(errno);
        FakeSensor odd;
        CapturingLogger* oddLog = captureLogOf(odd);
        odd.setClusterCfgFile(node);
        bool timedOut = false;
        // An open or read that blocks would hang the whole test run, so the lookup gets ten
        // seconds and a timeout is reported through the flag.
        const bool found = testsupport::callWithin(std::chrono::seconds(10), node, timedOut, [&] {
            std::string name;
            return odd.getLocalClusterName(name);
        });
        EXPECT_FALSE(timedOut) << "the lookup did not return";
        EXPECT_FALSE(found);
        EXPECT_FALSE(odd.sourceOK);
        EXPECT_TRUE(oddLog->contains(esError, "Can not read config file " + node));
    }
}

// Only the first megabyte is read, and a line cut there gives no cut name.
TEST_F(ClusterNameTest, OnlyTheStartOfAHugeFileIsRead) {
    const std::string megabyte(1024 * 1024, 'x');
    struct Case {
        const char* what;
        std::string file;
        const char* name;
    };
    // In the second case the first line alone fills the megabyte, so the name after it is never
    // reached. In the third, 1048576 - 16 filler characters and a newline leave 15 bytes, which
    // hold "clusterName abc"; returning abc would be a wrong name, so the lookup must fail.
    const Case cases[] = {
        {"name before a huge line", "clusterName early\n" + megabyte + megabyte, "early"},
        {"name after a huge line", megabyte + "\nclusterName late\n", ""},
        {"name line cut at the limit", std::string(1024 * 1024 - 16, '#') + "\nclusterName abcdefghijkl\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.file);
        std::string name;
        // An empty expected name stands for a lookup that finds nothing and returns false.
        EXPECT_EQ(*c.name != '\0', sensor.getLocalClusterName(name));
        EXPECT_EQ(c.name, name);
    }
}
