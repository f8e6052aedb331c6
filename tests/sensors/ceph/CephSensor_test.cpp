// The Ceph sensors polled against the fake proxy: records per reply line and
// their golden bytes, the no-results ladder, a missing proxy, and creation by
// the controller.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "sensors/SensorFactory.h"
#include "sensors/ceph/CephProxyFixture.h"
#include "sensors/ceph/CephSensor.h"
#include "support/GoldenRecords.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/CapturingLogger.h"
#include "support/fake/SensorLayoutCheck.h"

using LogNameSpace::esError;

namespace {

const std::string kNoResults = "No results received from ceph-cluster, no metrics to report.";

// Each test scripts replies in proxyDir, makes sensors over clients, then runs init, polls and
// shutdown. Sensors of one test share that client, so two of them can lead to a single proxy
// start.
class CephSensorTest : public ::testing::Test {
protected:
    // A sensor of the definition over this test's own shared client.
    std::unique_ptr<CephSensor> make(const CephSensorDef& def) {
        std::unique_ptr<CephSensor> s(new CephSensor(def, clients));
        // Every call overwrites log: after two sensors are made, it points at the logger of the
        // second and tells nothing about the first.
        log = captureLogOf(*s);
        return s;
    }

    CephProxyDir proxyDir;
    SharedClient<CephStub> clients{[this] { return CephStub::create(proxyDir.proxy(), &stubLog); }};
    CapturingLogger stubLog;
    CapturingLogger* log = nullptr;  // owned by the sensor
};

// These sensors are never initialised, so the tables are checked without any proxy reply being set
// up.
TEST_F(CephSensorTest, ClusterAndPoolTablesAsTheyTravel) {
    // The daemon finds them by name through the factory, like every other sensor.
    ASSERT_TRUE(factoryKnows({SensorID::CephCluster, SensorID::CephPool}));
    std::unique_ptr<AbstractSensor> cluster(SensorFactory::createSensor("CephCluster"));
    std::unique_ptr<AbstractSensor> pool(SensorFactory::createSensor("CephPool"));
    EXPECT_EQ(cluster->getName(), "CephCluster");
    EXPECT_EQ(pool->getName(), "CephPool");
    EXPECT_EQ(cluster->getPollPeriod(), 1000000u);
    const MetricRow clusterName{"cluster_name", 14300, DT_STRING, 64, SEMTYPE_IDENTIFIER};
    expectMetricTable(*cluster, {clusterName, sensorRow, keyRow,
                                 {"ceph_cl_kb", 14301, DT_UINT_64, 8, SEMTYPE_QUANTITY},
                                 {"ceph_cl_kb_used", 14302, DT_UINT_64, 8, SEMTYPE_QUANTITY},
                                 {"ceph_cl_kb_avail", 14303, DT_UINT_64, 8, SEMTYPE_QUANTITY},
                                 {"ceph_cl_num_objects", 14304, DT_UINT_64, 8, SEMTYPE_QUANTITY}});
    const dataSet_t* meta = pool->getMetaData();
    // An ASSERT, because rows is indexed up to 15 below and a shorter table would be read past its
    // end.
    ASSERT_EQ(meta->numSets, 16u);
    const MetricsMetadata* rows = static_cast<const MetricsMetadata*>(meta->data);
    EXPECT_STREQ(rows[2].metricName, "pool_name");
    EXPECT_STREQ(rows[9].metricName, "ceph_pool_num_objects_missing");
    // IDs and semantics are kept in network byte order in the table, so they are converted before
    // comparing.
    EXPECT_EQ(ntohs(rows[15].metricID), 14322);
    EXPECT_EQ(ntohs(rows[12].metricSemantic), SEMTYPE_TOTALCOUNTER);
}

TEST_F(CephSensorTest, OneRecordPerReplyLine) {
    proxyDir.replyFromFixture("cluster", "CephCluster.reply");
    proxyDir.replyFromFixture("pool", "CephPool.reply");
    std::unique_ptr<CephSensor> cluster = make(cephClusterDef());
    std::unique_ptr<CephSensor> pool = make(cephPoolDef());
    ASSERT_EQ(cluster->init(), 0);
    ASSERT_EQ(pool->init(), 0);
    EXPECT_EQ(cluster->getStatus(), 0);

    const dataSet_t* set = cluster->getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(set->setLength, 144u);
    EXPECT_EQ(fieldAt(set->data, 0, 64), padded("ceph-prod", 64));
    // The object count is the last of the 8-byte counters, so it starts at 144 - 8 = 136.
    EXPECT_EQ(be64At(set->data, 136), 4242u);

    set = pool->getMetricData();
    ASSERT_EQ(set->numSets, 2u);
    EXPECT_EQ(set->setLength, 272u);
    EXPECT_EQ(fieldAt(set->data, 64, 36), padded("CephPool", 36));
    // Records lie back to back, so the second starts 272 bytes in. Within it the pool name follows
    // the 64-byte cluster name and the 36-byte sensor name, at 64 + 36 = 100.
    EXPECT_EQ(fieldAt(static_cast<const char*>(set->data) + 272, 100, 64), padded("cephfs_data", 64));
    EXPECT_EQ(proxyDir.lines("starts"), 1u);  // one proxy serves both sensors

    // From two pools to one.
    proxyDir.reply("pool", "cluster_name:c,pool_name:only\n");
    // This line carries both names and no numbers, and still makes a record. The set count has to
    // fall with the reply, or the second pool of the earlier poll would be reported again.
    set = pool->getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(fieldAt(set->data, 100, 64), padded("only", 64));
    // This is the pool sensor's log, as pool was made last.
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(cluster->shutdown(), 0);
    EXPECT_EQ(pool->shutdown(), 0);
    // Holds only after both shutdowns; a sensor that kept its reference would leave the count
    // above 0.
    EXPECT_EQ(clients.referenceCount(), 0);
}

// Four polls without results give two errors: one for the first pair, then one for the second
// pair, because a poll with a record in between ends the first outage.
TEST_F(CephSensorTest, NoResultsAreLoggedOncePerOutage) {
    proxyDir.reply("cluster", "");
    std::unique_ptr<CephSensor> cluster = make(cephClusterDef());
    ASSERT_EQ(cluster->init(), 0);
    EXPECT_EQ(cluster->getMetricData()->numSets, 0u);
    EXPECT_EQ(cluster->getMetricData()->numSets, 0u);
    EXPECT_EQ(log->count(esError, kNoResults), 1u);
    proxyDir.replyFromFixture("cluster", "CephCluster.reply");
    EXPECT_EQ(cluster->getMetricData()->numSets, 1u);
    // Not an empty reply, but an empty line and one of bare commas, neither of which makes a
    // record.
    proxyDir.reply("cluster", "\n,,\n");
    EXPECT_EQ(cluster->getMetricData()->numSets, 0u);
    EXPECT_EQ(log->count(esError, kNoResults), 2u);
    // Lines without a cluster name are no results either, and the outage goes on.
    proxyDir.reply("cluster", "health:HEALTH_WARN,detail:1 osds down\nkb:1,kb_used:1\n");
    EXPECT_EQ(cluster->getMetricData()->numSets, 0u);
    EXPECT_EQ(log->count(esError, kNoResults), 2u);
}

TEST_F(CephSensorTest, WithoutAProxyInitFailsAndPollsContactNothing) {
    SharedClient<CephStub> none([this] { return CephStub::create(proxyDir.dir.file("absent"), &stubLog); });
    // Built directly and not through make, which would hand it the fixture's working client.
    std::unique_ptr<CephSensor> pool(new CephSensor(cephPoolDef(), none));
    EXPECT_EQ(pool->init(), -1);
    EXPECT_EQ(pool->getStatus(), -1);
    // After a failed init a poll still returns a data set, with zero records, and not a null
    // pointer.
    EXPECT_EQ(pool->getMetricData()->numSets, 0u);
    EXPECT_EQ(pool->shutdown(), 0);
    EXPECT_EQ(proxyDir.lines("starts"), 0u);
}

// Lines with repeated, missing and cut names and numbers a stream reads oddly;
// the last line lacks both names and makes no record.
const char* const kOddLines =
    ",,cluster_name:ceph-odd,,kb:007,kb_used: 12,kb_avail:12abc,num_objects:-1,kb:99,pool_name:p1,"
    "num_wr:18446744073709551616\n"
    "cluster_name:cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc,"
    "pool_name:pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp,num_bytes:xyz,num_rd_kb:+5\n"
    "kb:1,num_kb:2,noColon,:valueOnly\n";

// One of fixture and reply is set in each row; reply is read only when fixture is null.
struct GoldenCase {
    const char* golden;  // file name in tests/fixtures/ceph
    // A function and not a definition, so filling the table calls no sensor code; the test body
    // calls it.
    const CephSensorDef& (*def)();
    const char* request;
    const char* fixture;  // the reply's file in tests/fixtures/ceph, or null
    const char* reply;    // the reply's text when there is no fixture
};

// GoogleTest finds this by argument type, so it must stay in the namespace of GoldenCase;
// otherwise failures would print the struct's raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.golden; }

// CephSensorTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CephGolden : public CephSensorTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(CephGolden, RecordsAndMetricTablesMatchTheGoldenFile) {
    const GoldenCase& c = GetParam();
    if (c.fixture != nullptr)
        proxyDir.replyFromFixture(c.request, c.fixture);
    else
        proxyDir.reply(c.request, c.reply);
    std::unique_ptr<CephSensor> s = make(c.def());
    ASSERT_EQ(s->init(), 0);
    const dataSet_t* sets = s->getMetricData();
    testsupport::expectMatchesGolden(testsupport::renderSensorBytes(*s, sets), std::string("ceph/") + c.golden);
}

// Both odd rows use the same lines, each with its own golden file as the tables differ. There
// num_wr is one more than 64 unsigned bits can hold and kb comes twice, as 007 and 99; the golden
// bytes pin what becomes of them.
const GoldenCase kGoldenCases[] = {
    {"CephCluster.golden", cephClusterDef, "cluster", "CephCluster.reply", nullptr},
    {"CephPool.golden", cephPoolDef, "pool", "CephPool.reply", nullptr},
    {"CephCluster_odd.golden", cephClusterDef, "cluster", nullptr, kOddLines},
    {"CephPool_odd.golden", cephPoolDef, "pool", nullptr, kOddLines},
};

INSTANTIATE_TEST_SUITE_P(Sensors, CephGolden, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& c) {
                             const std::string file = c.param.golden;
                             // Test names may not contain a dot, so CephPool_odd.golden becomes
                             // CephPool_odd. The part before the dot must therefore differ between
                             // rows.
                             return file.substr(0, file.find('.'));
                         });

}  // namespace
