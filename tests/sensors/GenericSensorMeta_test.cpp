/*
 * Checks how a generic sensor's meta file becomes a metric table, in two layers. The first parses
 * config text from strings, hands the parsed stores to buildGenericSensorSpec() and inspects the
 * resulting spec and messages, with one table of refused files that pins down the exact error
 * lines. The second writes real files to a temporary directory and runs
 * SensorCtrl::createGenericSensor(), looking at the captured log and the controller's sensor
 * blocks. Between them, two tests tie the template size calculation to the message limit and to
 * the controller's own export check, and one covers how the meta file's path is chosen.
 */
#include "sensors/GenericSensorMeta.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlBlock.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "support/CaseName.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"
#include "support/fake/FakeSensor.h"
#include "util/CfgFileParser.h"
#include "util/Configuration.h"

namespace {

// build() parses from strings, so this path matters through the messages: the expected error texts
// repeat it literally and must change with it.
const char* const PATH = "/m/Gen.cfg";
const char* const NAME = "Gen";

// Position 1 is listed before position 0 and one name is padded, so a valid build also proves that
// keys are ordered by pos and that names are trimmed: the result is "node", "sensor".
const std::string VALID_KEYS = R"(keyelems = { pos = 1 elem = " sensor " }, { pos = 0 elem = "node" })";
const std::string VALID_PROXY = R"(proxy = { proxyCmd = "/usr/bin/proxy" proxyArgs = "-x" subcmd = "get" })";
// The ids 100 and 101 of the two key elements, and 106 of the added metric key, are taken; a value
// metric using one of them is refused, which the bad-file table relies on.
const std::string NODE_METRIC = R"({ name = "node" id = 100 type = "STRING" len = 64 semantic = "KEYELEM" })";
const std::string SENSOR_METRIC = R"({ name = "sensor" id = 101 type = "STRING" len = 36 semantic = "KEYELEM" })";
// A value metric stands ahead of the key elements on purpose: the built table must still start
// with the keys, so block order alone cannot give the expected result.
const std::string VALID_METRICS =
    "metrics = " + std::string(R"({ name = "reads" id = 2001 type = "UINT64" len = 8 semantic = "COUNTER" }, )") +
    NODE_METRIC + ", " + SENSOR_METRIC + ", " +
    R"({ name = "load" id = 2002 type = "FP2_32" len = 4 semantic = "QUANTITY" }, )" +
    R"({ name = "delta" id = 2003 type = "UINT32" len = 4 semantic = "DELTA" })";

std::string metaText(const std::string& id, const std::string& keys, const std::string& proxy,
                     const std::string& metrics) {
    // An empty argument leaves just a blank line, which is how the bad-file cases drop a whole
    // parameter or group while keeping the others valid.
    return id + "\n" + keys + "\n" + proxy + "\n" + metrics + "\n";
}

// The two keys, the second of the given length, and no value metric.
std::string metaWithSensorKeyLength(int len) {
    // The length also steers the record size: with 65534 the record is 64 (node) + 65534 (sensor)
    // + 12 (metric key) = 65610 bytes, over the 65515 limit although the length itself is allowed.
    return metaText("sensorID = 70", VALID_KEYS, VALID_PROXY,
                    "metrics = " + NODE_METRIC + R"(, { name = "sensor" id = 101 type = "STRING" len = )" +
                        std::to_string(len) + R"( semantic = "KEYELEM" })");
}

std::string validMeta() { return metaText("sensorID = 70", VALID_KEYS, VALID_PROXY, VALID_METRICS); }

// A meta file with the two keys and one value metric given as a block text.
std::string metaWithValue(const std::string& valueBlock) {
    // The text is pasted in as the end of the list, so it may hold several blocks separated by
    // commas, as the duplicate-name and three-bad-blocks cases do.
    return metaText("sensorID = 70", VALID_KEYS, VALID_PROXY,
                    "metrics = " + NODE_METRIC + ", " + SENSOR_METRIC + ", " + valueBlock);
}

class GenericMetaTest : public ::testing::Test {
protected:
    // Parses meta text by the meta-file schema; fails the test on a syntax error.
    Cfg::ParamValStore parseMeta(const std::string& text) {
        // The check below is a non-fatal EXPECT because gtest's ASSERT macros need a function
        // returning void. After a syntax error the test is marked failed but still runs on with
        // whatever the store holds.
        Cfg::ParamValStore store;
        std::istringstream in(text);
        Cfg::CfgFileParser parser;
        EXPECT_TRUE(parser.parse(in, store, *schema.definitions())) << text;
        return store;
    }
    // Parses a sensor's entry from the main configuration, whose values can override those of the
    // meta file. It uses another definition set than parseMeta(), and init_static() is called
    // before that set is fetched.
    Cfg::ParamValStore parseEntry(const std::string& text) {
        Cfg::SensorDefaultConfig::init_static();
        Cfg::ParamValStore store;
        std::istringstream in(text);
        Cfg::CfgFileParser parser;
        EXPECT_TRUE(parser.parse(in, store, Cfg::SensorDefaultConfig::get_SensorsDefinition())) << text;
        return store;
    }
    // Runs the whole path from text to spec. Messages are cleared so that a test can build several
    // times and see just the last run's findings; spec is not cleared here, and the tests read it
    // only after a build that returned true.
    bool build(const std::string& meta, const std::string& entry = "name = \"Gen\"") {
        messages.clear();
        return buildGenericSensorSpec(parseMeta(meta), parseEntry(entry), PATH, NAME, spec, messages);
    }
    // Keeps the order in which the errors were reported and drops notes and warnings, so a case
    // can compare the full list without regard to, say, the note about missing proxyArgs.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const GenericMetaMessage& m : messages)
            if (m.severity == LogNameSpace::esError) out.push_back(m.text);
        return out;
    }

    // Supplies the definitions that parseMeta() parses against.
    GenericMetaSchema schema;
    GenericSensorSpec spec;
    std::vector<GenericMetaMessage> messages;
};

TEST_F(GenericMetaTest, ValidFileGivesKeysThenMetricKeyThenValuesInFileOrder) {
    // The emptiness test guards messages[0]: a build could fail without leaving a message, and the
    // failure text must not index an empty vector.
    ASSERT_TRUE(build(validMeta())) << (messages.empty() ? "" : messages[0].text);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(spec.sensorID, 70);
    EXPECT_EQ(spec.keyNames, (std::vector<std::string>{"node", "sensor"}));
    // Two keys, the added metric key and three values make six rows. This has to be an ASSERT
    // since the lines below index up to row 5.
    ASSERT_EQ(spec.metrics.size(), 6u);
    const char* names[] = {"node", "sensor", "metric_key", "reads", "load", "delta"};
    for (size_t i = 0; i < 6; ++i) EXPECT_STREQ(spec.metrics[i].metricName, names[i]) << i;
    // The name field is NUL-padded to its end.
    for (size_t i = std::strlen("node"); i < MAX_METRIC_NAME_LEN; ++i) EXPECT_EQ(spec.metrics[0].metricName[i], 0);
    const MetricsMetadata& key = spec.metrics[2];
    // This row has no block in the file; the builder adds it after the keys. Its 12 bytes are the
    // 96 bits of its type.
    EXPECT_EQ(key.metricID, 106);
    EXPECT_EQ(key.metricType, DT_METRIC_KEY_96);
    EXPECT_EQ(key.metricLen, 12);
    EXPECT_EQ(key.metricSemantic, SEMTYPE_KEY);
    // From here on the file's words are checked against the internal constants, where the names
    // differ: KEYELEM becomes an identifier, COUNTER a total counter, DELTA a delta counter and
    // FP2_32 the type DT_FPCENTI_32.
    EXPECT_EQ(spec.metrics[0].metricType, DT_STRING);
    EXPECT_EQ(spec.metrics[0].metricSemantic, SEMTYPE_IDENTIFIER);
    EXPECT_EQ(spec.metrics[0].metricLen, 64);
    EXPECT_EQ(spec.metrics[3].metricID, 2001);
    EXPECT_EQ(spec.metrics[3].metricType, DT_UINT_64);
    EXPECT_EQ(spec.metrics[3].metricSemantic, SEMTYPE_TOTALCOUNTER);
    EXPECT_EQ(spec.metrics[4].metricType, DT_FPCENTI_32);
    EXPECT_EQ(spec.metrics[5].metricSemantic, SEMTYPE_DELTACOUNTER);
    EXPECT_EQ(spec.proxyCmd, "/usr/bin/proxy");
    EXPECT_EQ(spec.proxyArgs, "-x");
    EXPECT_EQ(spec.subCmd, "get");
}

// A later block for a key element replaces the earlier one; the table has no
// row left over for it (an empty row would be exported as a zero-length field).
TEST_F(GenericMetaTest, KeyElementDefinedTwiceTakesTheLaterBlockAndLeavesNoEmptyRow) {
    // Four blocks are given but "node" occurs twice, so the table is two keys, the metric key and
    // "v": four rows, where a row for each block plus the metric key would be five.
    ASSERT_TRUE(build(metaText("sensorID = 70", VALID_KEYS, VALID_PROXY,
                               "metrics = " + NODE_METRIC + ", " + SENSOR_METRIC + R"(, { name = "node" id = 100 )" +
                                   R"(type = "STRING" len = 32 semantic = "KEYELEM" }, )" +
                                   R"({ name = "v" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" })")))
        << (messages.empty() ? "" : messages[0].text);
    ASSERT_EQ(spec.metrics.size(), 4u);
    const char* names[] = {"node", "sensor", "metric_key", "v"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(spec.metrics[i].metricName, names[i]) << i;
        EXPECT_GT(spec.metrics[i].metricLen, 0) << i;
    }
    // The second block's length won over the 64 of NODE_METRIC.
    EXPECT_EQ(spec.metrics[0].metricLen, 32);
}

TEST_F(GenericMetaTest, EntryProxyValuesOverrideTheMetaFile) {
    // The entry sets two of the three proxy parameters. The override works per parameter, so
    // proxyArgs keeps the meta file's "-x" instead of becoming empty.
    ASSERT_TRUE(build(validMeta(), R"(name = "Gen" proxyCmd = "/opt/p" subcmd = "all")"));
    EXPECT_EQ(spec.proxyCmd, "/opt/p");
    EXPECT_EQ(spec.proxyArgs, "-x");
    EXPECT_EQ(spec.subCmd, "all");
}

TEST_F(GenericMetaTest, MissingProxyArgsIsOnlyNoted) {
    ASSERT_TRUE(build(metaText("sensorID = 70", VALID_KEYS, R"(proxy = { proxyCmd = "/p" subcmd = "s" })",
                               VALID_METRICS)));
    EXPECT_EQ(spec.proxyArgs, "");
    // Counts messages of all severities, so this also proves that the build raised no warning or
    // error beside the note.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].severity, LogNameSpace::esInfo);
    EXPECT_EQ(messages[0].text, "No value specified for parameter proxyArgs for sensor Gen.");
}

TEST_F(GenericMetaTest, KeyPositionOutOfRangeIsWarnedAndLeavesTheKeyUndefined) {
    // With two key elements the valid positions are 0 and 1, so these are the nearest values
    // outside on either side.
    for (const char* pos : {"-1", "2"}) {
        std::string keys = std::string("keyelems = { pos = ") + pos + R"( elem = "sensor" }, { pos = 0 elem = "node" })";
        // The warning alone does not name the outcome: the skipped element leaves position 1
        // without a key, and the build is refused. Only the first message is compared, so the
        // warning must come before the error that follows from it.
        EXPECT_FALSE(build(metaText("sensorID = 70", keys, VALID_PROXY, VALID_METRICS))) << pos;
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[0].severity, LogNameSpace::esWarning);
        EXPECT_EQ(messages[0].text, "key spec: pos value out of range");
    }
}

// One refused meta file. Warnings and notes are not part of the expectation, because the
// comparison goes through errors().
struct BadMeta {
    const char* what;
    std::string meta;
    std::vector<std::string> errors;  // every error line, in order
};

// WithParamInterface adds only the parameter access. TestWithParam would bring in a second
// ::testing::Test base beside the one from GenericMetaTest.
class GenericMetaBadFiles : public GenericMetaTest, public ::testing::WithParamInterface<BadMeta> {};

TEST_P(GenericMetaBadFiles, AreRefusedWithTheirMessages) {
    const BadMeta& c = GetParam();
    EXPECT_FALSE(build(c.meta)) << c.what;
    // Whole lists are compared, so an extra, missing or reordered error fails the case; a
    // consequential error after the first would show up here.
    EXPECT_EQ(errors(), c.errors) << c.what;
}

// The common ending of most messages. Some texts end without the full stop or the comma, and those
// cases spell their ending out, so do not fold them into this constant.
const std::string SKIP = ", skipping sensor Gen.";

// Length mismatches print the type as a number: 3 for UINT32, 4 for UINT64. The limits follow from
// IPFIX field widths: a length is 16 bits and 65535 marks a variable-length field, so 65534 is the
// largest fixed one, and 65537 cut to 16 bits would pass as 1. An element id has 15 bits, as the
// top bit flags an enterprise element, hence 1 to 32767. The three-bad-blocks case shows that
// checking goes on after a bad block, so one run reports them all.
INSTANTIATE_TEST_SUITE_P(
    Table, GenericMetaBadFiles,
    ::testing::Values(
        BadMeta{"no sensorID", metaText("", VALID_KEYS, VALID_PROXY, VALID_METRICS),
                {"failed to find parameter sensorID in /m/Gen.cfg skipping sensor Gen"}},
        BadMeta{"sensorID 88", metaText("sensorID = 88", VALID_KEYS, VALID_PROXY, VALID_METRICS),
                {"Disallowed sensorID 88 in /m/Gen.cfg (0 to 87)" + SKIP}},
        BadMeta{"sensorID -1", metaText("sensorID = -1", VALID_KEYS, VALID_PROXY, VALID_METRICS),
                {"Disallowed sensorID -1 in /m/Gen.cfg (0 to 87)" + SKIP}},
        BadMeta{"no keyelems", metaText("sensorID = 70", "", VALID_PROXY, VALID_METRICS),
                {"failed to find parameter group keyelems in /m/Gen.cfg, skipping sensor Gen"}},
        BadMeta{"no metrics", metaText("sensorID = 70", VALID_KEYS, VALID_PROXY, ""),
                {"failed to find parameter group metrics in /m/Gen.cfg, skipping sensor Gen"}},
        BadMeta{"no proxy", metaText("sensorID = 70", VALID_KEYS, "", VALID_METRICS),
                {"failed to find parameter group proxy in /m/Gen.cfg, skipping sensor Gen"}},
        BadMeta{"no proxyCmd", metaText("sensorID = 70", VALID_KEYS, R"(proxy = { subcmd = "s" })", VALID_METRICS),
                {"failed to find required proxyCmd parameter in /m/Gen.cfg" + SKIP}},
        BadMeta{"no subcmd", metaText("sensorID = 70", VALID_KEYS, R"(proxy = { proxyCmd = "/p" })", VALID_METRICS),
                {"failed to find required subcmd parameter in /m/Gen.cfg" + SKIP}},
        BadMeta{"subcmd of two lines",
                metaText("sensorID = 70", VALID_KEYS, "proxy = { proxyCmd = \"/p\" subcmd = \"get\nall\" }",
                         VALID_METRICS),
                {"Parameter subcmd of sensor Gen holds a line feed or carriage return (in /m/Gen.cfg)" + SKIP}},
        BadMeta{"subcmd with a carriage return",
                metaText("sensorID = 70", VALID_KEYS, "proxy = { proxyCmd = \"/p\" subcmd = \"get\r\" }",
                         VALID_METRICS),
                {"Parameter subcmd of sensor Gen holds a line feed or carriage return (in /m/Gen.cfg)" + SKIP}},
        BadMeta{"more keys than metrics",
                metaText("sensorID = 70", VALID_KEYS, VALID_PROXY, "metrics = " + NODE_METRIC),
                {"Mismatch between the length of keys in \"keyelems\" and metric definitions in \"metrics\"in file "
                 "/m/Gen.cfg" + SKIP}},
        BadMeta{"lower-case type", metaWithValue(R"({ name = "v" id = 5 type = "uint32" len = 4 semantic = "QUANTITY" })"),
                {"Disallowed type uint32 for metric v in file /m/Gen.cfg" + SKIP}},
        BadMeta{"UINT64 of 4 bytes", metaWithValue(R"({ name = "v" id = 5 type = "UINT64" len = 4 semantic = "QUANTITY" })"),
                {"Type/length mismatch: metric: v, type: 4, length: 4" + SKIP}},
        BadMeta{"unknown semantic", metaWithValue(R"({ name = "v" id = 5 type = "UINT32" len = 4 semantic = "LEVEL" })"),
                {"Disallowed semantic type LEVEL for metric v in file /m/Gen.cfg" + SKIP}},
        BadMeta{"missing name", metaWithValue(R"({ id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Missing required parameter \"name\" in metrics definition in file /m/Gen.cfg" + SKIP}},
        BadMeta{"missing id", metaWithValue(R"({ name = "v" type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Missing required parameter  \"id\" for metric v in file /m/Gen.cfg" + SKIP}},
        BadMeta{"missing type", metaWithValue(R"({ name = "v" id = 5 len = 4 semantic = "QUANTITY" })"),
                {"Missing required parameter \"type\" for metric v in file /m/Gen.cfg" + SKIP}},
        BadMeta{"missing len", metaWithValue(R"({ name = "v" id = 5 type = "UINT32" semantic = "QUANTITY" })"),
                {"Missing required parameter \"len\" for metric v in file /m/Gen.cfg" + SKIP}},
        BadMeta{"missing semantic", metaWithValue(R"({ name = "v" id = 5 type = "UINT32" len = 4 })"),
                {"Missing required parameter  \"semantic\" for metric v in file /m/Gen.cfg" + SKIP}},
        BadMeta{"key element not KEYELEM",
                metaText("sensorID = 70", VALID_KEYS, VALID_PROXY,
                         "metrics = " + SENSOR_METRIC +
                             R"(, { name = "node" id = 100 type = "STRING" len = 64 semantic = "QUANTITY" })"),
                {"Key element node must have semantic type \"KEYELEM\", skipping sensor Gen."}},
        BadMeta{"key element not STRING",
                metaText("sensorID = 70", VALID_KEYS, VALID_PROXY,
                         "metrics = " + SENSOR_METRIC +
                             R"(, { name = "node" id = 100 type = "UINT32" len = 4 semantic = "KEYELEM" })"),
                {"Key element node must have type \"STRING\", skipping sensor Gen."}},
        BadMeta{"value metric with KEYELEM", metaWithValue(R"({ name = "v" id = 5 type = "UINT32" len = 4 semantic = "KEYELEM" })"),
                {"Metric v cannot have semantic type \"KEYELEM\", skipping sensor Gen."}},
        BadMeta{"value metric of STRING", metaWithValue(R"({ name = "v" id = 5 type = "STRING" len = 8 semantic = "QUANTITY" })"),
                {"Metric v cannot have type \"STRING\", skipping sensor Gen."}},
        // A key defined twice keeps the row count right, so the missing one is what is reported.
        BadMeta{"key element without metric",
                metaText("sensorID = 70", VALID_KEYS, VALID_PROXY,
                         "metrics = " + NODE_METRIC + ", " + NODE_METRIC +
                             R"(, { name = "v" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Key element sensor does not have a matching metric definition in file /m/Gen.cfg, skipping sensor "
                 "Gen"}},
        // Names that meet after trimming are one key named twice, not a missing definition.
        BadMeta{"key element named at two positions",
                metaText("sensorID = 70", R"(keyelems = { pos = 0 elem = "node" }, { pos = 1 elem = " node " })",
                         VALID_PROXY,
                         "metrics = " + NODE_METRIC + ", " + NODE_METRIC +
                             R"(, { name = "v" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Key element node is named at two positions of \"keyelems\" in file /m/Gen.cfg" + SKIP}},
        BadMeta{"three bad blocks, three lines",
                metaWithValue(R"({ name = "a" id = 5 type = "uint32" len = 4 semantic = "QUANTITY" }, )"
                              R"({ name = "b" id = 6 type = "UINT32" len = 8 semantic = "QUANTITY" }, )"
                              R"({ name = "c" id = 7 type = "UINT32" len = 4 semantic = "x" })"),
                {"Disallowed type uint32 for metric a in file /m/Gen.cfg" + SKIP,
                 "Type/length mismatch: metric: b, type: 3, length: 8" + SKIP,
                 "Disallowed semantic type x for metric c in file /m/Gen.cfg" + SKIP}},
        // Bounds that keep outside input from corrupting the export.
        BadMeta{"name of 40 characters",
                metaWithValue(R"({ name = "abcdefghijabcdefghijabcdefghijabcdefghij" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Metric name abcdefghijabcdefghijabcdefghijabcdefghij in file /m/Gen.cfg is longer than 39 "
                 "characters" + SKIP}},
        BadMeta{"STRING of length 0",
                metaWithSensorKeyLength(0),
                {"Disallowed length 0 for metric sensor in file /m/Gen.cfg (1 to 65534)" + SKIP}},
        BadMeta{"STRING of length 65535",
                metaWithSensorKeyLength(65535),
                {"Disallowed length 65535 for metric sensor in file /m/Gen.cfg (1 to 65534)" + SKIP}},
        BadMeta{"STRING of length 65537",
                metaWithSensorKeyLength(65537),
                {"Disallowed length 65537 for metric sensor in file /m/Gen.cfg (1 to 65534)" + SKIP}},
        BadMeta{"records larger than a data message",
                metaWithSensorKeyLength(65534),
                {"Records of 65610 bytes defined in file /m/Gen.cfg do not fit one data message (at most 65515)" +
                 SKIP}},
        BadMeta{"element id 0", metaWithValue(R"({ name = "v" id = 0 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Disallowed id 0 for metric v in file /m/Gen.cfg (1 to 32767)" + SKIP}},
        // A repeated name or id would write two values into one field or
        // give the collector two fields of one id; the metric key's take part.
        BadMeta{"value metric name twice",
                metaWithValue(R"({ name = "v" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" }, )"
                              R"({ name = "v" id = 6 type = "UINT64" len = 8 semantic = "QUANTITY" })"),
                {"Metric name v is defined twice in file /m/Gen.cfg" + SKIP}},
        BadMeta{"value metric named metric_key",
                metaWithValue(R"({ name = "metric_key" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Metric name metric_key is defined twice in file /m/Gen.cfg" + SKIP}},
        BadMeta{"two value metrics of one id",
                metaWithValue(R"({ name = "a" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" }, )"
                              R"({ name = "b" id = 5 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Metrics a and b share the id 5 in file /m/Gen.cfg" + SKIP}},
        BadMeta{"value metric with the metric key's id",
                metaWithValue(R"({ name = "v" id = 106 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Metrics metric_key and v share the id 106 in file /m/Gen.cfg" + SKIP}},
        BadMeta{"value metric with a key element's id",
                metaWithValue(R"({ name = "v" id = 100 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Metrics node and v share the id 100 in file /m/Gen.cfg" + SKIP}},
        BadMeta{"element id 32768", metaWithValue(R"({ name = "v" id = 32768 type = "UINT32" len = 4 semantic = "QUANTITY" })"),
                {"Disallowed id 32768 for metric v in file /m/Gen.cfg (1 to 32767)" + SKIP}}),
    testsupport::NameFromWhat());

TEST_F(GenericMetaTest, TooManyMetricsForOneTemplateMessageAreRefused) {
    // Names and ids count up together, so no row is refused as a duplicate; starting at 1000 keeps
    // the ids away from 100, 101 and 106.
    auto metaWithValues = [](size_t count) {
        std::string metrics = "metrics = " + NODE_METRIC + ", " + SENSOR_METRIC;
        for (size_t i = 0; i < count; ++i)
            metrics += ", { name = \"m" + std::to_string(i) + "\" id = " + std::to_string(1000 + i) +
                       " type = \"UINT32\" len = 4 semantic = \"QUANTITY\" }";
        return metaText("sensorID = 70", VALID_KEYS, VALID_PROXY, metrics);
    };
    // The largest table whose template message fits: rows = 2 keys + key + values.
    size_t rows = 3;
    while (genericTemplateMessageSize(rows + 1) <= IPFIX_MAX_MESSAGE_LEN) ++rows;
    // The loop stops with rows as the last size that fits. Taking off the three fixed rows gives
    // the number of value metrics that fills the template exactly.
    EXPECT_TRUE(build(metaWithValues(rows - 3)));
    EXPECT_EQ(spec.metrics.size(), rows);
    // One value more gives rows + 1 rows, the first size over the limit, so the pair of builds
    // pins the boundary from both sides.
    EXPECT_FALSE(build(metaWithValues(rows - 2)));
    // Stops the test before errors()[0] is read from an empty list, and makes sure the excess is
    // reported once rather than per metric.
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_NE(errors()[0].find("Too many metrics in file /m/Gen.cfg"), std::string::npos) << errors()[0];
}

// The size the check uses is the size the controller's export computes.
TEST(GenericTemplateSize, AgreesWithTheExportLimitOfTheController) {
    // Starts at 1, not 3 as in the previous test: this table is handed to the sensor directly, so
    // no keys or metric key are counted in advance.
    size_t rows = 1;
    while (genericTemplateMessageSize(rows + 1) <= IPFIX_MAX_MESSAGE_LEN) ++rows;
    // The last size that fits and the first that does not. If the two calculations drifted apart
    // by even one row, one of these would fail.
    for (size_t n : {rows, rows + 1}) {
        std::vector<MetricsMetadata> table(n);
        for (size_t i = 0; i < n; ++i) {
            // Each row gets its own id; the cast matches the 16-bit field.
            table[i].metricID = static_cast<uint16_t>(1000 + i);
            table[i].metricType = DT_UINT_32;
            table[i].metricLen = 4;
            table[i].metricSemantic = SEMTYPE_QUANTITY;
        }
        FakeSensor sensor(SensorID::TestSensor1, table, {static_cast<uint32_t>(n)});
        std::string reason;
        // The reason is streamed so that a failure shows why the controller refused the table.
        EXPECT_EQ(SensorCtrlBlock::fitsExport(sensor, &reason), n == rows) << n << " rows: " << reason;
    }
}

TEST(GenericMetaFilePath, FollowsMetaCfgdirElseTheConfigurationDirectory) {
    // The rows cover, in order: blanks trimmed and a trailing slash not doubled, the same
    // directory without the slash, the fallback to the configuration file's directory, and a
    // configuration path with no directory part, which must give a bare "N.cfg" and not "/N.cfg".
    struct Case {
        const char* metaDir;  // null = not configured
        const char* config;
        const char* expected;
    } cases[] = {
        {" /etc/meta/ ", "/a/b/c.cfg", "/etc/meta/N.cfg"},
        {"/etc/meta", "/a/b/c.cfg", "/etc/meta/N.cfg"},
        {nullptr, "/a/b/c.cfg", "/a/b/N.cfg"},
        {nullptr, "c.cfg", "N.cfg"},
    };
    for (const Case& c : cases) {
        Cfg::ParamValStore store;
        // The key is left out altogether for a null, since a configured but empty directory would
        // be a different case.
        if (c.metaDir != nullptr) store.putStr(Cfg::METACFGDIR, c.metaDir);
        store.putStr(Cfg::CONFIG, c.config);
        EXPECT_EQ(genericMetaFilePath(store, "N"), c.expected) << (c.metaDir ? c.metaDir : "(none)");
    }
}

// The controller side: reading the file, logging what the checks found.
class CreateGenericSensorTest : public ::testing::Test {
protected:
    // The order counts: the static definitions are initialised before they are passed on, the meta
    // directory is put into values before the Configuration is built from it, and the static
    // SensorCtrl::config is set before the controller is constructed. If the temporary directory
    // is not usable, gtest skips the test body but still runs TearDown().
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        Cfg::SensorDefaultConfig::init_static();
        values.putStr(Cfg::METACFGDIR, dir.path());
        cfg.reset(new Cfg::Configuration(Cfg::SensorDefaultConfig::kelvoSensorsDefStore, values));
        SensorCtrl::config = cfg.get();
        ctrl.reset(new SensorCtrl(&log));
    }
    // The controller goes first, while the configuration it was set up with still exists. The
    // static pointer is then cleared because cfg dies with the fixture and would leave it dangling
    // for later tests.
    void TearDown() override {
        ctrl.reset();
        SensorCtrl::config = nullptr;
    }
    // Plays the part of a configuration entry that holds just a name, so the proxy values have to
    // come from the meta file. The final 5 is the period that the description log prints. The
    // entry is local and ends with this call.
    void create(const std::string& name) {
        Cfg::ParamValStore entry;
        entry.putStr(Cfg::SENSNAME, name);
        ctrl->createGenericSensor(schema.definitions(), schema.emptyValues(), &entry, name, 5);
    }

    // Members are destroyed in reverse order, so the directory, the values, the configuration and
    // the logger all outlive the controller that is declared after them.
    testsupport::TempDir dir{"kelvo-meta"};
    Cfg::ParamValStore values;
    std::unique_ptr<Cfg::Configuration> cfg;
    CapturingLogger log;
    std::unique_ptr<SensorCtrl> ctrl;
    GenericMetaSchema schema;
};

TEST_F(CreateGenericSensorTest, UnreadableMetaFileSkipsTheSensor) {
    // No file was written for this name, so the path in the warning also proves that the name is
    // looked up as "<name>.cfg" in the configured meta directory.
    create("Absent");
    EXPECT_EQ(log.count(LogNameSpace::esWarning, "Failed to read meta file " + dir.file("Absent.cfg")), 1u);
    EXPECT_TRUE(ctrl->getSensorBlocks().empty());
}

TEST_F(CreateGenericSensorTest, SyntaxErrorSkipsTheSensor) {
    // The file can be opened but not parsed. The controller reports that with the same warning as
    // an unreadable file, so the log text does not tell the two apart.
    ASSERT_TRUE(dir.write("Broken.cfg", "sensorID = = 3\n"));
    create("Broken");
    EXPECT_EQ(log.count(LogNameSpace::esWarning, "Failed to read meta file " + dir.file("Broken.cfg")), 1u);
    EXPECT_TRUE(ctrl->getSensorBlocks().empty());
}

TEST_F(CreateGenericSensorTest, CheckFailuresAreLoggedThroughTheController) {
    // The file is readable and its syntax is correct; only the lower-case type is refused. This
    // reaches the checks behind the parser, whose findings must arrive in the log with their own
    // severity and the real path.
    ASSERT_TRUE(dir.write("Gen.cfg", metaWithValue(R"({ name = "v" id = 5 type = "uint32" len = 4 semantic = "QUANTITY" })")));
    create("Gen");
    EXPECT_EQ(log.count(LogNameSpace::esError, "Disallowed type uint32 for metric v in file " + dir.file("Gen.cfg") +
                                                   ", skipping sensor Gen."),
              1u);
    EXPECT_TRUE(ctrl->getSensorBlocks().empty());
}

TEST_F(CreateGenericSensorTest, ValidFileLogsTheSensorDescription) {
    // The file name must match the sensor name given to create(), as the path is derived from it.
    ASSERT_TRUE(dir.write("Gen.cfg", validMeta()));
    create("Gen");
    EXPECT_EQ(log.count(LogNameSpace::esInfo, "Generic sensorName:\tGen\n\tsensorID:\t70\n\tperiod:\t5"), 1u);
    EXPECT_EQ(log.count(LogNameSpace::esInfo, "\tproxy cmd:/usr/bin/proxy,args:-x and subcmd:get"), 1u);
    // Keys appear in pos order although the file lists "sensor" first.
    EXPECT_EQ(log.count(LogNameSpace::esInfo, "\tkey components:  node sensor"), 1u);
    // The metrics are listed in table order, including the added metric_key, so this line shows
    // the same sequence as the first test of the builder.
    EXPECT_EQ(log.count(LogNameSpace::esInfo, "\tmetrics:  node sensor metric_key reads load delta"), 1u);
}

}  // namespace
