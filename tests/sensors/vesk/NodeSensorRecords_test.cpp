// Every node counter sensor: identity, metric table shape, and one fixture
// reply with all its keys, each value distinct (1000 + the field's offset),
// read back at the offsets the record layout gives.
#include <set>

#include "support/CaseName.h"
#include "sensors/vesk/CounterSensorTest.h"

namespace {

// A run is count fields of equal width, one after the other. {112, 4, 46} covers the bytes from
// 112 up to 296, where the next run has to start.
struct FieldRun {
    size_t offset, width, count;
};

// The numbers must agree with each other: rows is the three head rows plus the counts of all runs,
// and length is where the last run ends.
struct SensorCase {
    const char* name;
    uint16_t sensorID;
    const char* request;
    uint32_t rows;
    uint32_t length;
    std::vector<FieldRun> values;  // the value fields, from offset 112 to the end
};

// For VeskVFS the runs give 46 + 1 + 47 = 94 values, with the head 97 rows, and 304 + 47 * 8 = 680
// bytes. VeskVIO and VeskVIO64 send the same request but differ in the number and width of their
// fields.
const SensorCase kSensors[] = {
    {"VeskVFS", 9, "kavstat vfss", 97, 680, {{112, 4, 46}, {296, 8, 1}, {304, 8, 47}}},
    {"VeskVFSX", 82, "kavstat vfssx", 191, 1432, {{112, 4, 46}, {296, 8, 1}, {304, 8, 141}}},
    {"VeskIOC", 14, "kavstat iocs", 31, 224, {{112, 4, 28}}},
    {"VeskVIO", 15, "kavstat vios", 15, 160, {{112, 4, 12}}},
    {"VeskVIO64", 75, "kavstat vios", 24, 280, {{112, 8, 21}}},
    {"VeskvFLUSH", 17, "kavstat vflush_stat", 13, 144, {{112, 4, 6}, {136, 2, 4}}},
    {"VeskNode", 18, "kavstat ns", 22, 248, {{112, 2, 2}, {116, 4, 1}, {120, 8, 16}}},
    {"VeskNodeAPI", 19, "kavstat is", 11, 152, {{112, 8, 2}, {128, 4, 6}}},
    {"VeskKESH", 21, "kavstat keshstat", 63, 352, {{112, 4, 60}}},
    {"VeskWUBR", 23, "kavstat wubr", 7, 128, {{112, 4, 4}}},
    {"VeskEventProducer", 76, "kavstat eps", 19, 240, {{112, 8, 16}}},
    {"VeskOpenFile", 78, "kavstat of_s", 31, 224, {{112, 4, 28}}},
};

class EveryNodeSensor : public CounterSensorTest, public ::testing::WithParamInterface<SensorCase> {};

// The sensor is made but not initialised, so its identity and table have to be available before it
// has a client.
TEST_P(EveryNodeSensor, IdentityAndMetricTable) {
    const SensorCase& c = GetParam();
    make(c.name);
    EXPECT_EQ(sensor->getSensorID(), c.sensorID);
    EXPECT_EQ(sensor->getName(), c.name);
    ASSERT_TRUE(dynamic_cast<NodeCounterSensor*>(sensor.get())) << c.name << " is not a node counter sensor";
    EXPECT_EQ(counterSensor()->getRequest(), c.request);
    ASSERT_EQ(sensor->getNumFields(0), c.rows);

    const dataSet_t* meta = sensor->getMetaData();
    ASSERT_EQ(meta->numSets, c.rows);
    const MetricsMetadata* rows = static_cast<const MetricsMetadata*>(meta->data);
    std::set<uint16_t> elements;
    uint32_t length = 0;
    for (uint32_t i = 0; i < c.rows; ++i) {
        // insert reports false for an ID that is already in the set, which catches an ID used by
        // two rows. IDs, types and lengths are stored in network byte order, hence ntohs.
        EXPECT_TRUE(elements.insert(ntohs(rows[i].metricID)).second) << "element used twice: " << ntohs(rows[i].metricID);
        length += ntohs(rows[i].metricLen);
    }
    // The lengths in the table must add up to the record length, because the values follow one
    // another without gaps.
    EXPECT_EQ(length, c.length);
    // Node name, sensor name and key open the table of each sensor here and take the first 112
    // bytes of the record.
    const MetricRow head[] = {nodeRow, sensorRow, keyRow};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(rows[i].metricName), head[i].name);
        EXPECT_EQ(ntohs(rows[i].metricID), head[i].id);
        EXPECT_EQ(ntohs(rows[i].metricType), head[i].type);
        EXPECT_EQ(ntohs(rows[i].metricLen), head[i].len);
    }
}

// A value tells its own place: the field at 296 must hold 1296. Two swapped fields or a wrong
// width therefore show up at the offset where they occur. The query list must hold exactly one
// entry, so a poll may ask only once.
TEST_P(EveryNodeSensor, AllKeysReplyFillsEveryFieldAtItsOffset) {
    const SensorCase& c = GetParam();
    makeAndInit(c.name);
    const dataSet_t* set = poll(readVeskFixture(std::string(c.name) + ".reply"));
    ASSERT_EQ(set->numSets, 1u);
    ASSERT_EQ(set->setLength, c.length);
    ASSERT_EQ(script->queries, std::vector<std::string>{c.request});
    expectRecordHeader(set->data, c.name, 100, 0, c.sensorID);

    // next moves by the width of each field and is compared with the start of each run and finally
    // with the length. A gap or overlap in the case table fails here instead of leaving bytes
    // unchecked.
    size_t next = 112;
    for (const FieldRun& run : c.values) {
        ASSERT_EQ(run.offset, next) << "the value runs must cover the record";
        for (size_t i = 0; i < run.count; ++i, next += run.width) {
            EXPECT_EQ(bigEndianAt(set->data, next, run.width), 1000 + next) << "field at offset " << next;
        }
    }
    EXPECT_EQ(next, c.length);
}

INSTANTIATE_TEST_SUITE_P(All, EveryNodeSensor, ::testing::ValuesIn(kSensors), testsupport::CaseName());

}  // namespace
