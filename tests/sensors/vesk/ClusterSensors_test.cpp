// Golden records and source handling of the cluster-level file-system sensors,
// fed with fixture replies instead of the command proxy.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake/CapturingLogger.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VeskClusterSensor.h"
#include "support/CaseName.h"
#include "support/GoldenRecords.h"
#include "support/SensorRecordCheck.h"
#include "support/TempDir.h"
#include "sensors/vesk/ReplyLines.h"

namespace {

using Sev = LogNameSpace::ErrorSeverity;

// FNV-1a with sign-extended bytes, written out again so that the sensors'
// keys are checked against an independent computation.
uint32_t fnvChain(const std::vector<std::string>& fields) {
    // The fields run into one hash with no separator between them. Callers pad each field to its
    // record width first, so the boundaries still count: without padding, "ab" + "c" and "a" +
    // "bc" would give the same value.
    uint32_t h = 2166136261u;
    for (const std::string& f : fields)
        for (char c : f) {
            // A byte of 0x80 or above is xored in with its upper 24 bits set, so 0xA5 enters as
            // 0xFFFFFFA5. The cast through signed char gives the same value on platforms where
            // plain char is unsigned.
            h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
            h *= 16777619u;
        }
    return h;
}

// Drives a real sensor from canned replies. A test edits replies, requests and now directly,
// before or after make(), because the sensor's callbacks look them up at call time; a change
// therefore takes effect at the next poll without building a new sensor.
class ClusterSensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This name becomes part of the request keys below. The local keys end in an empty device
        // field, while the cluster2.example key names the remote device fs2.
        ASSERT_TRUE(dir.write("kavfs.cfg", "clusterName cluster1.example\n"));
        replies["fsInfo"] = fixture("kavcfgrquery_fs_info.reply");
        replies["zexstatus:cluster1.example:"] = fixture("zexstatus_mounted.reply");
        replies["zexstatus:cluster2.example:fs2"] = fixture("zexstatus_mounted.reply");
        replies["zexdf:cluster1.example:"] = fixture("zexdf.reply");
        replies["zexlsfileset:cluster1.example:"] = fixture("zexlsfileset.reply");
        replies["zexlspool:fs1"] = fixture("zexlspool34.reply");
        replies["quotaFSET:fs1"] = fixture("zexrepquota.reply");
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp failed, and then no sensor exists yet.
        if (sensor) sensor->shutdown();
        // The flag is static and outlives the fixture, so a value left set would change which file
        // systems the next test polls.
        AbstractSensor::monRemoteFs = false;
    }

    static std::string fixture(const std::string& name) { return vesktest::fixtureText("commands/" + name); }

    // Builds the named sensor and initialises it against the fixture. Config path, command source
    // and clock are set before init(), so nothing init() reads can come from the real system. The
    // returned reference stays valid until the next make() or the end of the test.
    VeskClusterSensor& make(const std::string& name) {
        sensor.reset(dynamic_cast<VeskClusterSensor*>(SensorFactory::createSensor(name)));
        EXPECT_NE(sensor, nullptr) << name;
        log = captureLogOf(*sensor);
        sensor->setClusterCfgFile(dir.file("kavfs.cfg"));
        sensor->setCommandSource([this](const std::string& request) -> std::unique_ptr<VeskClusterSensor::Lines> {
            // Recorded before the lookup, so count() also sees requests that get no reply.
            requests.push_back(request);
            auto found = replies.find(request);
            // A missing key plays a failed command. That differs from a reply whose text reports a
            // failure, which still arrives as lines.
            if (found == replies.end()) return nullptr;
            return std::make_unique<VeskClusterSensor::Lines>(vesktest::replyLines(found->second));
        });
        sensor->setClock([this] { return now; });
        EXPECT_EQ(sensor->init(), 0);
        return *sensor;
    }

    // Compares whole request strings, so "zexdf:cluster1.example:" does not count a request for
    // another cluster or device.
    int count(const std::string& request) const {
        int n = 0;
        for (const std::string& r : requests) n += r == request;
        return n;
    }

    testsupport::TempDir dir;
    std::map<std::string, std::string> replies;
    std::vector<std::string> requests;
    time_t now = 100000;
    // Declared after replies, requests and now, so it is destroyed before them; its callbacks
    // reach those members through this.
    std::unique_ptr<VeskClusterSensor> sensor;
    CapturingLogger* log = nullptr;
};

const std::string kCluster = padded("cluster1.example", 64);
// The node part of the key hashes the cluster name at its full record width of 64, so a hash of
// the bare name would not match.
const uint32_t kNodeID = fnvChain({kCluster});

// One expected record head: names at their offsets and the key after them.
void expectHead(const char* rec, const std::vector<std::pair<std::string, size_t>>& names, size_t keyOffset,
                uint32_t clusterID, uint16_t sensorID) {
    // Adds up the widths to find where each name starts. With 64, 36, 64 and 64 the names lie at
    // 0, 64, 100 and 164, and the key must follow at 228.
    size_t offset = 0;
    for (const auto& [text, width] : names) {
        EXPECT_EQ(fieldAt(rec, offset, width), padded(text, width)) << "at " << offset;
        offset += width;
    }
    // Guards the table in the calling test: a wrong width there stops here instead of reading the
    // key from the wrong place.
    ASSERT_EQ(offset, keyOffset);
    const MetricKey key = keyAt(rec, keyOffset);
    EXPECT_EQ(key.nodeID, kNodeID);
    EXPECT_EQ(key.metricClusterID, clusterID);
    EXPECT_EQ(key.sensorID, sensorID);
    // The key in a record carries metric 0.
    EXPECT_EQ(key.metricID, 0);
}

TEST_F(ClusterSensorTest, FilesetRecordsHoldInodeSpaceOwnersOnly) {
    const dataSet_t* set = make("VeskFileset").getMetricData();
    ASSERT_EQ(set->numSets, 2u);
    // 264 is 228 bytes of names, 12 bytes of key and three 8-byte values, which is why the values
    // are read from 240.
    ASSERT_EQ(set->setLength, 264u);
    const char* rec = static_cast<const char*>(set->data);
    // The cluster and sensor names stand in the record but not in the hash of metricClusterID,
    // which covers the file system and fileset names.
    expectHead(rec, {{"cluster1.example", 64}, {"VeskFileset", 36}, {"fs1", 64}, {"root", 64}}, 228,
               fnvChain({padded("fs1", 64), padded("root", 64)}), 65);
    // Checks the byte order without the helper: 500992 is 0x07A500, stored with the high byte
    // first. The explicit length 8 is needed because the string starts with zero bytes.
    EXPECT_EQ(fieldAt(rec, 240, 8), std::string("\0\0\0\0\0\x07\xa5\x00", 8));
    EXPECT_EQ(bigEndianRun(rec, 240, 8, 3), (std::vector<uint64_t>{500992, 496954, 500992}));
    rec += 264;
    expectHead(rec, {{"cluster1.example", 64}, {"VeskFileset", 36}, {"fs1", 64}, {"projects", 64}}, 228,
               fnvChain({padded("fs1", 64), padded("projects", 64)}), 65);
    EXPECT_EQ(bigEndianRun(rec, 240, 8, 3), (std::vector<uint64_t>{100352, 100232, 100352}));
}

TEST_F(ClusterSensorTest, CapacityFillsDiskPoolAndInodeSets) {
    // One poll returns an array of three sets with different record lengths: disks 292 + 12 + 24 =
    // 328, pools 252 + 12 + 24 = 288, inodes 164 + 12 + 32 = 208.
    const dataSet_t* sets = make("VeskDiskCap").getMetricData();
    ASSERT_EQ(sets[0].numSets, 3u);
    ASSERT_EQ(sets[1].numSets, 8u);  // two pools, four usage kinds each
    ASSERT_EQ(sets[2].numSets, 1u);
    const char* disk = static_cast<const char*>(sets[0].data) + 328;  // tarq2
    expectHead(disk, {{"cluster1.example", 64}, {"VeskDiskCap", 36}, {"fs1", 64}, {"data1", 64}, {"tarq2", 64}}, 292,
               fnvChain({padded("fs1", 64), padded("data1", 64), padded("tarq2", 64)}), 60);
    EXPECT_EQ(bigEndianRun(disk, 304, 8, 3), (std::vector<uint64_t>{209715200, 104857600, 2048}));

    // Pools in name order (data1, system), kinds in name order.
    const char* pool = static_cast<const char*>(sets[1].data) + 288;  // data1 / dataOnly
    expectHead(pool, {{"cluster1.example", 64}, {"VeskPoolCap", 36}, {"fs1", 64}, {"data1", 64}, {"dataOnly", 24}},
               252, fnvChain({padded("fs1", 64), padded("data1", 64), padded("dataOnly", 24)}), 60);
    // The pool figures exceed those of tarq2 in the same pool, 419430400 against 209715200, so a
    // record that copied a single disk would fail here.
    EXPECT_EQ(bigEndianRun(pool, 264, 8, 3), (std::vector<uint64_t>{419430400, 262144000, 2560}));
    // A usage kind with nothing to report still gets a record of zeros. It comes first because
    // "dataAndMetadata" sorts before "dataOnly".
    const char* zeroKind = static_cast<const char*>(sets[1].data);  // data1 / dataAndMetadata
    EXPECT_EQ(fieldAt(zeroKind, 228, 24), padded("dataAndMetadata", 24));
    EXPECT_EQ(bigEndianRun(zeroKind, 264, 8, 3), (std::vector<uint64_t>{0, 0, 0}));

    const char* inode = static_cast<const char*>(sets[2].data);
    expectHead(inode, {{"cluster1.example", 64}, {"VeskInodeCap", 36}, {"fs1", 64}}, 164,
               fnvChain({padded("fs1", 64)}), 60);
    // The first two values add up to the third: 4038 + 496954 = 500992.
    EXPECT_EQ(bigEndianRun(inode, 176, 8, 4), (std::vector<uint64_t>{4038, 496954, 500992, 500992}));
}

TEST_F(ClusterSensorTest, CapacityPoolAndInodeSetsWithoutDisks) {
    // A reply with an inode table and no disk table. The HEADER row names the columns and the data
    // row is matched to it by position; after the two empty reserved fields, usedInodes is 1 and
    // maxInodes is 4.
    replies["zexdf:cluster1.example:"] =
        "zexdf:inode:HEADER:version:reserved:reserved:usedInodes:freeInodes:allocatedInodes:maxInodes:\n"
        "zexdf:inode:0:1:::1:2:3:4:\n";
    const dataSet_t* sets = make("VeskDiskCap").getMetricData();
    EXPECT_EQ(sets[0].numSets, 0u);
    EXPECT_EQ(sets[1].numSets, 0u);
    // Empty disk and pool sets must not keep the inode set from being filled.
    ASSERT_EQ(sets[2].numSets, 1u);
    EXPECT_EQ(bigEndianRun(sets[2].data, 176, 8, 4), (std::vector<uint64_t>{1, 2, 3, 4}));
}

TEST_F(ClusterSensorTest, PoolRecordsFromTheListing) {
    const dataSet_t* set = make("VeskPool").getMetricData();
    ASSERT_EQ(set->numSets, 2u);
    ASSERT_EQ(set->setLength, 272u);
    const char* rec = static_cast<const char*>(set->data);
    expectHead(rec, {{"cluster1.example", 64}, {"VeskPool", 36}, {"fs1", 64}, {"system", 64}}, 228,
               fnvChain({padded("fs1", 64), padded("system", 64)}), 66);
    // In this record both pairs of values are equal, so it cannot show a swap between them. The
    // next record can, since its second pair is zero.
    EXPECT_EQ(bigEndianRun(rec, 240, 8, 4), (std::vector<uint64_t>{104857600, 52428800, 104857600, 52428800}));
    EXPECT_EQ(bigEndianRun(rec + 272, 240, 8, 4), (std::vector<uint64_t>{419430400, 262144000, 0, 0}));
}

TEST_F(ClusterSensorTest, FilesetQuotaRecordsFromTheReport) {
    const dataSet_t* set = make("VeskFilesetQuota").getMetricData();
    ASSERT_EQ(set->numSets, 2u);
    ASSERT_EQ(set->setLength, 304u);
    // Skips one record of 304 bytes, which is 240 for names and key plus eight 8-byte values.
    const char* rec = static_cast<const char*>(set->data) + 304;
    expectHead(rec, {{"cluster1.example", 64}, {"VeskFilesetQuota", 36}, {"fs1", 64}, {"projects", 64}}, 228,
               fnvChain({padded("fs1", 64), padded("projects", 64)}), 47);
    EXPECT_EQ(bigEndianRun(rec, 240, 8, 8),
              (std::vector<uint64_t>{2097152, 10485760, 12582912, 0, 120, 100000, 120000, 0}));
}

// A dropped row must leave nothing in the record that the next row fills.
TEST_F(ClusterSensorTest, QuotaValuesOfADroppedRowDoNotReachTheNextRecord) {
    // The first row stores 777 as blockUsage and then fails at blockQuota. The second section has
    // no blockUsage column, so nothing in its row would overwrite a leftover 777.
    replies["quotaFSET:fs1"] =
        "zexrepquota::HEADER:version:reserved:reserved:filesystemName:quotaType:id:name:blockUsage:blockQuota:\n"
        "zexrepquota::0:1:::fs1:FILESET:0:bad:777:n/a:\n"
        "zexrepquota:B:HEADER:version:reserved:reserved:filesystemName:quotaType:id:name:filesUsage:\n"
        "zexrepquota:B:0:1:::fs1:FILESET:1:good:-5:\n";
    const dataSet_t* set = make("VeskFilesetQuota").getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(fieldAt(set->data, 164, 64), padded("good", 64));
    // Every value is zero: columns absent from the section's header stay 0, and the negative
    // filesUsage of -5 is stored as 0 without dropping the row.
    EXPECT_EQ(bigEndianRun(set->data, 240, 8, 8), std::vector<uint64_t>(8, 0));
    EXPECT_EQ(log->count(Sev::esError, "failed to convert n/a to uint64_t for blockQuota, skipping record"), 1u);
}

// A row without a key column goes without a message, and the source stays good.
TEST_F(ClusterSensorTest, QuotaRowWithoutAKeyColumnIsDroppedSilently) {
    // The first section's header has no name column, so its row cannot form a key; the second
    // section has one. Each data row is read by the header of its own section.
    replies["quotaFSET:fs1"] =
        "zexrepquota::HEADER:version:reserved:reserved:filesystemName:quotaType:id:blockUsage:\n"
        "zexrepquota::0:1:::fs1:FILESET:0:11:\n"
        "zexrepquota:B:HEADER:version:reserved:reserved:filesystemName:quotaType:id:name:blockUsage:\n"
        "zexrepquota:B:0:1:::fs1:FILESET:1:named:22:\n";
    VeskClusterSensor& s = make("VeskFilesetQuota");
    const dataSet_t* set = s.getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(fieldAt(set->data, 164, 64), padded("named", 64));
    // The 22 comes from the named row. An 11 here would mean that the dropped row had leaked into
    // the record.
    EXPECT_EQ(bigEndianRun(set->data, 240, 8, 2), (std::vector<uint64_t>{22, 0}));
    // Severities are ordered, so messages below a warning are allowed and anything from a warning
    // up fails.
    for (const CapturingLogger::Line& line : log->lines()) EXPECT_LT(line.severity, Sev::esWarning) << line;
    // Cuts the reply from the second section to its end, leaving just the row without a key. The
    // next poll then has no records, yet this must not be reported as missing results.
    replies["quotaFSET:fs1"].erase(replies["quotaFSET:fs1"].find("zexrepquota:B"));
    EXPECT_EQ(s.getMetricData()->numSets, 0u);
    for (const CapturingLogger::Line& line : log->lines()) EXPECT_LT(line.severity, Sev::esWarning) << line;
}

TEST_F(ClusterSensorTest, QuotaCollisionIsRaisedByOneAndNamesTheFileset) {
    // The added row is read by the last header in the fixture, and it repeats the fileset projects
    // of fs1.
    replies["quotaFSET:fs1"] += "zexrepquota::0:1:::fs1:FILESET:1:projects:1:2:3:4:5:6:7:8:\n";
    const dataSet_t* set = make("VeskFilesetQuota").getMetricData();
    ASSERT_EQ(set->numSets, 3u);
    const uint32_t projects = fnvChain({padded("fs1", 64), padded("projects", 64)});
    // The repeated fileset keeps its own record, the third, and its id moves one past the plain
    // hash.
    EXPECT_EQ(keyAt(static_cast<const char*>(set->data) + 2 * 304, 228).metricClusterID, projects + 1);
    EXPECT_EQ(log->count(Sev::esError,
                         "Hash collision in sensor VeskFilesetQuota while computing metric key for: projects"),
              1u);
}

// Every byte of one poll's records and of the metric tables, for the fixtures.
class ClusterSensorGolden : public ClusterSensorTest, public ::testing::WithParamInterface<const char*> {};

// The other tests check chosen offsets; this comparison also catches a change in the bytes they do
// not look at.
TEST_P(ClusterSensorGolden, RecordsAndMetricTablesMatchTheGoldenFile) {
    VeskClusterSensor& s = make(GetParam());
    const dataSet_t* sets = s.getMetricData();
    testsupport::expectMatchesGolden(testsupport::renderSensorBytes(s, sets),
                                     std::string("vesk/") + GetParam() + ".golden");
}

// The sensor name serves as test name and golden file name alike, so a new entry here needs a
// golden file of that name.
INSTANTIATE_TEST_SUITE_P(Sensors, ClusterSensorGolden,
                         ::testing::Values("VeskFileset", "VeskPool", "VeskDiskCap", "VeskFilesetQuota"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

struct RemoteCase {
    const char* name;
    const char* sensor;
    bool monRemote;
    // Two forms occur: the per-cluster commands name the owning cluster and its device fs2, while
    // zexlspool and quotaFSET take the local device name rfs2.
    std::string remoteRequest;
    int wantRemoteRequests;
};
class RemoteFileSystems : public ClusterSensorTest, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteFileSystems, PolledOnlyWhenAllowed) {
    const RemoteCase& c = GetParam();
    // Set before make(), so the flag already holds during init(); TearDown clears it.
    AbstractSensor::monRemoteFs = c.monRemote;
    // The remote replies are supplied in every case, so a sensor that asks when it should not
    // would get records and not merely a failed command.
    replies["zexlsfileset:cluster2.example:fs2"] = fixture("zexlsfileset.reply");
    replies["zexdf:cluster2.example:fs2"] = fixture("zexdf.reply");
    replies["zexlspool:rfs2"] = fixture("zexlspool34.reply");
    replies["quotaFSET:rfs2"] = fixture("zexrepquota.reply");
    VeskClusterSensor& s = make(c.sensor);
    const dataSet_t* set = s.getMetricData();
    EXPECT_EQ(count(c.remoteRequest), c.wantRemoteRequests);
    EXPECT_EQ(s.clusterName(), "cluster1.example");  // a remote row never names the cluster
    // Without a remote request there is no remote record to look at.
    if (c.wantRemoteRequests == 0) return;
    // The remote file system is reported under its local device name.
    const char* last = static_cast<const char*>(set->data) + (set->numSets - 1) * set->setLength;
    // Offset 100 follows the cluster name (64) and the sensor name (36). The remote records come
    // after the local ones, so the last record is the one to check. For VeskDiskCap this is the
    // disk set, the first of its array.
    EXPECT_EQ(fieldAt(last, 100, 64), padded("rfs2", 64));
}

// The quota case sets the flag and still expects no request, so remote quotas stay out even when
// remote polling is allowed.
INSTANTIATE_TEST_SUITE_P(
    Sensors, RemoteFileSystems,
    ::testing::Values(RemoteCase{"FilesetOn", "VeskFileset", true, "zexlsfileset:cluster2.example:fs2", 1},
                      RemoteCase{"FilesetOff", "VeskFileset", false, "zexlsfileset:cluster2.example:fs2", 0},
                      RemoteCase{"CapacityOn", "VeskDiskCap", true, "zexdf:cluster2.example:fs2", 1},
                      RemoteCase{"CapacityOff", "VeskDiskCap", false, "zexdf:cluster2.example:fs2", 0},
                      RemoteCase{"PoolOn", "VeskPool", true, "zexlspool:rfs2", 1},
                      RemoteCase{"QuotaIgnoresTheFlag", "VeskFilesetQuota", true, "quotaFSET:rfs2", 0}),
    testsupport::CaseName{});

TEST_F(ClusterSensorTest, CollidingKeysAreRaisedByOneAndLogged) {
    // Repeats the pair fs1 and root, which hashes to an id already taken in this poll.
    replies["zexlsfileset:cluster1.example:"] += "zexlsfileset::0:1:::fs1:root:0:Linked:%2Fvesk%2Ffs1:1:1:1:1:\n";
    const dataSet_t* set = make("VeskFileset").getMetricData();
    ASSERT_EQ(set->numSets, 3u);
    const uint32_t root = fnvChain({padded("fs1", 64), padded("root", 64)});
    EXPECT_EQ(keyAt(set->data, 228).metricClusterID, root);
    EXPECT_EQ(keyAt(static_cast<const char*>(set->data) + 2 * 264, 228).metricClusterID, root + 1);
    // This sensor's message lists both hashed names, each followed by a space, hence the space at
    // the end.
    EXPECT_EQ(log->count(Sev::esError, "Hash collision in sensor VeskFileset while computing metric key for: fs1 root "),
              1u);
}

// A command output that repeats one fileset thousands of times: the ids of
// the one-by-one walk, the first steps logged one by one and the rest counted.
TEST_F(ClusterSensorTest, OneFilesetRepeatedThousandsOfTimesLogsItsFirstStepsAndOneCount) {
    constexpr uint32_t kRepeats = 3000;
    std::string& listed = replies["zexlsfileset:cluster1.example:"];
    for (uint32_t i = 0; i < kRepeats; ++i) listed += "zexlsfileset::0:1:::fs1:many:0:Linked:%2Fvesk%2Ffs1:1:1:1:1:\n";
    const dataSet_t* set = make("VeskFileset").getMetricData();
    // The fixture's own two filesets come first, so repeat number i is record i + 2.
    ASSERT_EQ(set->numSets, kRepeats + 2);
    const uint32_t many = fnvChain({padded("fs1", 64), padded("many", 64)});
    for (uint32_t i = 0; i < kRepeats; ++i)
        ASSERT_EQ(keyAt(static_cast<const char*>(set->data) + (i + 2) * 264, 228).metricClusterID, many + i) << i;
    // The second row takes one step, the third two, the fourth three and the fifth four, so the
    // ten single messages are used up by the fifth row.
    std::vector<CapturingLogger::Line> lines(
        10, {Sev::esError, "Hash collision in sensor VeskFileset while computing metric key for: fs1 many "});
    // Row i starts at the plain hash and steps past i taken ids. That makes 0 + 1 + ... + 2999 =
    // 4498500 steps, less the 10 logged one by one.
    lines.push_back({Sev::esError, "Hash collision in sensor VeskFileset: 4498490 more collision steps in this poll "
                                   "(only the first 10 are logged one by one)"});
    std::vector<CapturingLogger::Line> collisions;
    for (const CapturingLogger::Line& line : log->lines())
        if (line.text.rfind("Hash collision", 0) == 0) collisions.push_back(line);
    // Compares order, severity and number together, so a further collision message anywhere in the
    // poll fails.
    EXPECT_EQ(collisions, lines);
}

TEST_F(ClusterSensorTest, BufferIsReusedForTheSameCountAndReallocatedForAnother) {
    VeskClusterSensor& s = make("VeskPool");
    const void* first = s.getMetricData()->data;
    EXPECT_EQ(s.getMetricData()->data, first);
    // A third pool changes the record count. The new address is not compared, because an allocator
    // may hand out the same one again.
    replies["zexlspool:fs1"] += "data2        65538     4 MB   yes    no   10   5 (50%)           0           0 (0%)\n";
    const dataSet_t* grown = s.getMetricData();
    EXPECT_EQ(grown->numSets, 3u);
    // Reads the pool name of the third record: two records of 272 bytes, then 164 bytes of
    // cluster, sensor and file system names.
    EXPECT_EQ(fieldAt(grown->data, 2 * 272 + 164, 64), padded("data2", 64));
}

TEST_F(ClusterSensorTest, OutageIsLoggedOnceAndTheReturnOnce) {
    VeskClusterSensor& s = make("VeskPool");
    const std::string lost = "No results received from zexlspool, no metrics to report.";
    const std::string stored = replies["zexlspool:fs1"];
    replies.erase("zexlspool:fs1");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.getMetricData()->numSets, 0u);
    EXPECT_EQ(log->count(Sev::esError, lost), 1u);
    replies["zexlspool:fs1"] = stored;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.getMetricData()->numSets, 2u);
    EXPECT_EQ(log->count(Sev::esInfo, "Resumed reporting."), 1u);
    // A second outage must be logged again, so the return to normal also has to rearm the error
    // message.
    replies.erase("zexlspool:fs1");
    s.getMetricData();
    EXPECT_EQ(log->count(Sev::esError, lost), 2u);
}

TEST_F(ClusterSensorTest, UnmountedFileSystemIsLoggedOncePerReason) {
    replies["zexstatus:cluster1.example:"] = fixture("zexstatus_not_mounted.reply");
    VeskClusterSensor& s = make("VeskFilesetQuota");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.getMetricData()->numSets, 0u);
    // The mount state is checked first, and an unmounted file system is not asked for its quotas.
    EXPECT_EQ(count("quotaFSET:fs1"), 0);
    EXPECT_EQ(log->count(Sev::esInfo, "Filesystem fs1 will not be polled, reason: File system fs1 is not mounted. "
                                      "(Error: no list of mounts)"),
              1u);
    EXPECT_TRUE(log->contains(Sev::esError, "No results received"));
    // The same sensor picks up the new mount state at its next poll, with the clock unchanged, so
    // the state is not held as long as the file system list.
    replies["zexstatus:cluster1.example:"] = fixture("zexstatus_mounted.reply");
    EXPECT_EQ(s.getMetricData()->numSets, 2u);
    EXPECT_EQ(log->count(Sev::esInfo, "Filesystem fs1 : polling will resume"), 1u);
}

TEST_F(ClusterSensorTest, FileSystemListIsReadAgainAfterAnHour) {
    VeskClusterSensor& s = make("VeskPool");
    s.getMetricData();
    EXPECT_EQ(count("fsInfo"), 1);
    // At exactly the refresh time the list still counts as current; it is read again one second
    // later.
    now += VeskClusterSensor::kListRefreshSeconds;
    s.getMetricData();
    EXPECT_EQ(count("fsInfo"), 1);
    now += 1;
    s.getMetricData();
    EXPECT_EQ(count("fsInfo"), 2);
}

TEST_F(ClusterSensorTest, FailedListReadIsRetriedEveryPollAndLoggedOnce) {
    replies["fsInfo"] = fixture("command_failed.reply");
    VeskClusterSensor& s = make("VeskDiskCap");
    for (int i = 0; i < 3; ++i) s.getMetricData();
    // The clock stands still, so a failed read must not start the refresh time; otherwise the
    // later polls would skip the request.
    EXPECT_EQ(count("fsInfo"), 3);
    EXPECT_EQ(log->count(Sev::esError, "No local filesystems discovered, therefore nothing to send"), 1u);
    replies["fsInfo"] = fixture("kavcfgrquery_fs_info.reply");
    EXPECT_EQ(s.getMetricData()[0].numSets, 3u);
    EXPECT_EQ(log->count(Sev::esInfo, "getMetricData: kavcfgrquery succeeded"), 1u);
    // The recovery gives two messages, one for the list command and one for the reporting.
    EXPECT_EQ(log->count(Sev::esInfo, "Resumed reporting."), 1u);
}

}  // namespace
