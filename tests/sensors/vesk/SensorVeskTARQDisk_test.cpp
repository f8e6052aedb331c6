// The shared-disk sensor: its disk records and the sums per file system and
// per (pool, file system) through a scripted disk list.
#include <arpa/inet.h>

#include "sensors/vesk/CounterSensorTest.h"
#include "sensors/vesk/SensorVeskTARQDisk.h"

namespace {

// The disk list's reply lines: disk, file system, pool.
struct ListedDisks : TarqInfo::ReplySource {
    explicit ListedDisks(std::vector<std::string> l) : lines(std::move(l)) {}
    bool acquire() override { return true; }
    // The query text is ignored, so each call returns the same list however it is asked for.
    std::unique_ptr<TarqInfo::Lines> query(const std::string&) override {
        auto reply = std::make_unique<TarqInfo::Lines>();
        for (const std::string& l : lines) reply->push_back("kavcfgrquery:cfgrq_tarq_info:::::" + l + "\n");
        return reply;
    }
    std::vector<std::string> lines;
};

class TarqDiskTest : public CounterSensorTest {
protected:
    // Has to run before the first poll, since it creates the sensor and then replaces its disk
    // list with the scripted one.
    void start(std::vector<std::string> listed) {
        makeAndInit("VeskTARQDisk");
        // The fixture holds the sensor through a more general type, and setTarqInfo is reached
        // only through the concrete one.
        auto* tarq = dynamic_cast<SensorVeskTARQDisk*>(sensor.get());
        ASSERT_NE(tarq, nullptr);
        auto info = std::make_unique<TarqInfo>(60, std::make_unique<ListedDisks>(std::move(listed)),
                                               [] { return int64_t{1000}; });
        // The sensor takes ownership of the list here, so the test keeps no pointer to it.
        tarq->setTarqInfo(std::move(info));
    }
};

// A disk record with distinct read and write counters.
std::string disk(const std::string& keys, int ops, int bytes) {
    // Writes are the reads plus 10 operations and 1000 bytes, with twice the wait time, so swapped
    // directions would show. For example, 11 and 1100 read give 21 and 2100 written.
    return keys + "\n_r_ _ops_ " + std::to_string(ops) + " _b_ " + std::to_string(bytes) + " _tw_ 0.25\n_w_ _ops_ " +
           std::to_string(ops + 10) + " _b_ " + std::to_string(bytes + 1000) + " _tw_ 0.5";
}

TEST_F(TarqDiskTest, SumsPerFileSystemAndPoolLeaveOutUnlistedDisks) {
    start({"d1:fs1:pool1", "d2:fs1:pool2", "d3:fs2:pool1"});
    // Only the first record carries the return code, as the start of the whole reply.
    const dataSet_t* sets = poll(replyOf({disk("_rc_ 0 _d_ d1", 11, 1100), disk("_d_ d2", 12, 1200),
                                          disk("_d_ d3", 13, 1300), disk("_d_ d4", 14, 1400)}));
    // The unlisted d4 still gets its own disk record; being listed matters only for the sums.
    ASSERT_EQ(sets[0].numSets, 4u);
    // The 12-byte key at 164 ends at 176. Reads start there and writes 64 bytes later at 240, so
    // the record ends at 304.
    EXPECT_EQ(sets[0].setLength, 304u);
    const unsigned char* d1 = recordOf(&sets[0], 0);
    expectRecordHeader(d1, "VeskTARQDisk", 164, testsupport::keyChain({f64("d1")}), 7);
    EXPECT_EQ(fieldAt(d1, 100, 64), padded("d1", 64));
    // The third value is the wait time, 0.25 seconds stored as 250000 microseconds.
    EXPECT_EQ(bigEndianRun(d1, 176, 8, 3), (std::vector<uint64_t>{11, 1100, 250000}));
    EXPECT_EQ(bigEndianRun(d1, 240, 8, 3), (std::vector<uint64_t>{21, 2100, 500000}));
    EXPECT_EQ(fieldAt(recordOf(&sets[0], 3), 100, 64), padded("d4", 64));

    // fs1 = d1 + d2, fs2 = d3; d4 is in no sum.
    ASSERT_EQ(sets[1].numSets, 2u);
    // Four 8-byte sums follow the key: 176 + 32 = 208. The pool record has one more 64-byte name
    // before its key, which gives 272.
    EXPECT_EQ(sets[1].setLength, 208u);
    const unsigned char* fs1 = recordOf(&sets[1], 0);
    expectRecordHeader(fs1, "VeskTARQFS", 164, testsupport::keyChain({f64("fs1")}), 7);
    EXPECT_EQ(fieldAt(fs1, 100, 64), padded("fs1", 64));
    // Operations read are 11 + 12 = 23 and bytes read 1100 + 1200 = 2300; written, 21 + 22 = 43
    // and 2100 + 2200 = 4300.
    EXPECT_EQ(bigEndianRun(fs1, 176, 8, 4), (std::vector<uint64_t>{23, 2300, 43, 4300}));
    EXPECT_EQ(fieldAt(recordOf(&sets[1], 1), 100, 64), padded("fs2", 64));
    EXPECT_EQ(bigEndianRun(recordOf(&sets[1], 1), 176, 8, 4), (std::vector<uint64_t>{13, 1300, 23, 2300}));

    // Ordered by pool, then file system; the pool leads the hash chain.
    ASSERT_EQ(sets[2].numSets, 3u);
    EXPECT_EQ(sets[2].setLength, 272u);
    const struct {
        const char* pool;
        const char* fs;
        std::vector<uint64_t> sums;
    } pools[] = {{"pool1", "fs1", {11, 1100, 21, 2100}},
                 {"pool1", "fs2", {13, 1300, 23, 2300}},
                 {"pool2", "fs1", {12, 1200, 22, 2200}}};
    for (uint32_t k = 0; k < 3; ++k) {
        const unsigned char* r = recordOf(&sets[2], k);
        expectRecordHeader(r, "VeskTARQPool", 228, testsupport::keyChain({f64(pools[k].pool), f64(pools[k].fs)}), 7);
        // The fields stand the other way round from the hash chain: the file system comes first in
        // the record, the pool second.
        EXPECT_EQ(fieldAt(r, 100, 64), padded(pools[k].fs, 64)) << k;
        EXPECT_EQ(fieldAt(r, 164, 64), padded(pools[k].pool, 64)) << k;
        EXPECT_EQ(bigEndianRun(r, 240, 8, 4), pools[k].sums) << k;
    }
}

// A listed disk whose pool and file system read like the unknown-disk
// sentinel is still a listed disk: only the lookup's identity tells.
TEST_F(TarqDiskTest, UnknownDiskIsTheSentinelNotItsText) {
    start({"dx:unknown:unknown"});
    const dataSet_t* sets = poll(replyOf({disk("_rc_ 0 _d_ dx", 31, 3100), disk("_d_ dy", 32, 3200)}));
    ASSERT_EQ(sets[0].numSets, 2u);
    ASSERT_EQ(sets[1].numSets, 1u);
    EXPECT_EQ(fieldAt(recordOf(&sets[1], 0), 100, 64), padded("unknown", 64));
    // These are the counters of dx alone. Had dy been added, the first sum would be 31 + 32 = 63;
    // had dx been taken for an unknown disk, there would be no record.
    EXPECT_EQ(bigEndianRun(recordOf(&sets[1], 0), 176, 8, 4), (std::vector<uint64_t>{31, 3100, 41, 4100}));
    ASSERT_EQ(sets[2].numSets, 1u);
    EXPECT_EQ(bigEndianRun(recordOf(&sets[2], 0), 240, 8, 4), (std::vector<uint64_t>{31, 3100, 41, 4100}));
}

TEST_F(TarqDiskTest, NoListedDiskGivesNoSums) {
    // The list names a disk that the poll does not report. Sums are built from polled disks, so d9
    // does not produce an empty fs9 record either.
    start({"d9:fs9:pool9"});
    const dataSet_t* sets = poll(replyOf({disk("_rc_ 0 _d_ d1", 1, 2), disk("_d_ d2", 3, 4)}));
    EXPECT_EQ(sets[0].numSets, 2u);
    EXPECT_EQ(sets[1].numSets, 0u);
    EXPECT_EQ(sets[2].numSets, 0u);
}

TEST_F(TarqDiskTest, MissingDiskNameReadsUnknownWithKeyZero) {
    start({"d1:fs1:pool1"});
    const dataSet_t* sets = poll(replyOf({disk("_rc_ 0", 5, 6), disk("_d_ d1", 7, 8)}));
    ASSERT_EQ(sets[0].numSets, 2u);
    EXPECT_EQ(fieldAt(recordOf(&sets[0], 0), 100, 64), padded("unknown", 64));
    // A disk without a name gets key 0 instead of the hash of the substitute text, so it cannot be
    // told apart by key from another unnamed one.
    EXPECT_EQ(keyAt(recordOf(&sets[0], 0), 164).metricClusterID, 0u);
    // Only d1 is listed: the unnamed disk stays out of the sums.
    ASSERT_EQ(sets[1].numSets, 1u);
    // Only the record of d1 counts: 7 and 8 read, 7 + 10 = 17 and 8 + 1000 = 1008 written.
    EXPECT_EQ(bigEndianRun(recordOf(&sets[1], 0), 176, 8, 4), (std::vector<uint64_t>{7, 8, 17, 1008}));
}

TEST_F(TarqDiskTest, FileSystemNamedLikeADiskIsRaisedByOne) {
    start({"fs1:fs1:p"});
    const dataSet_t* sets = poll(replyOf({disk("_rc_ 0 _d_ fs1", 1, 2)}));
    ASSERT_EQ(sets[1].numSets, 1u);
    // Disk and file system keys are both hashed from one 64-byte name, so equal names give equal
    // hashes. Both kinds share one set of used keys within a poll; the disk comes first and keeps
    // the plain hash, and the file system moves up by one.
    EXPECT_EQ(keyAt(recordOf(&sets[1], 0), 164).metricClusterID, testsupport::keyChain({f64("fs1")}) + 1);
    EXPECT_EQ(log->count(LogNameSpace::esInfo,
                         "Hash collision in sensor VeskTARQDisk while computing FS metric key for: fs1"),
              1u);
}

// The disks and the sums after them are one poll: one count line, at the
// severity of the sensor's collision lines, covers the steps of both.
TEST_F(TarqDiskTest, RepeatedDiskAndItsFileSystemShareOnePollsCollisionCount) {
    start({"fs1:fs1:p"});
    // The same disk twenty times over: each repeat has to step past the keys already taken, one
    // step more than the repeat before it.
    std::vector<std::string> disks(20, disk("_d_ fs1", 1, 2));
    disks[0] = "_rc_ 0 " + disks[0];
    const dataSet_t* sets = poll(replyOf(disks));
    ASSERT_EQ(sets[0].numSets, 20u);
    const uint32_t fs1 = testsupport::keyChain({f64("fs1")});
    // The first disk keeps the hash and the twentieth takes 19 steps, so the disks together need 0
    // + 1 + ... + 19 = 190.
    EXPECT_EQ(keyAt(recordOf(&sets[0], 19), 164).metricClusterID, fs1 + 19);
    ASSERT_EQ(sets[1].numSets, 1u);
    EXPECT_EQ(keyAt(recordOf(&sets[1], 0), 164).metricClusterID, fs1 + 20);
    // 190 steps among the disks, 20 for the file system.
    std::vector<CapturingLogger::Line> lines(
        10, {LogNameSpace::esInfo, "Hash collision in sensor VeskTARQDisk while computing disc metric key for: fs1"});
    // Of the 210 steps the first 10 get a line each and the other 200 are summed up in this one.
    // The second to fifth disk use up those ten (1 + 2 + 3 + 4), so no line of its own is left for
    // the file system.
    lines.push_back({LogNameSpace::esInfo, "Hash collision in sensor VeskTARQDisk: 200 more collision steps in this "
                                           "poll (only the first 10 are logged one by one)"});
    EXPECT_EQ(collisionLines(), lines);
}

TEST_F(TarqDiskTest, FailedPollReportsThreeEmptySetsAndTheNextRebuilds) {
    start({"d1:fs1:pool1"});
    // This poll must produce a sum first; otherwise the empty sets after the failure would prove
    // nothing about old records being dropped.
    EXPECT_EQ(poll(replyOf({disk("_rc_ 0 _d_ d1", 1, 2)}))[1].numSets, 1u);
    const dataSet_t* failed = poll(replyOf({"_rc_ 5 _d_ d1"}));
    EXPECT_EQ(failed[0].numSets, 0u);
    EXPECT_EQ(failed[1].numSets, 0u);
    EXPECT_EQ(failed[2].numSets, 0u);
    const dataSet_t* again = poll(replyOf({disk("_rc_ 0 _d_ d1", 40, 50)}));
    ASSERT_EQ(again[1].numSets, 1u);
    // Sums start from zero in each poll. Carried over from the first one, the reads would be 41
    // and 52 instead of 40 and 50.
    EXPECT_EQ(bigEndianRun(recordOf(&again[1], 0), 176, 8, 4), (std::vector<uint64_t>{40, 50, 50, 1050}));
}

TEST_F(TarqDiskTest, MetricTableHasThreeVirtualSensors) {
    makeAndInit("VeskTARQDisk");
    ASSERT_EQ(sensor->getNumVirtualSensors(), 3u);
    EXPECT_EQ(sensor->getNumFields(0), 20u);
    EXPECT_EQ(sensor->getNumFields(1), 8u);
    EXPECT_EQ(sensor->getNumFields(2), 9u);
    // The rows of the three virtual sensors lie in one array, one after the other: 0 to 19 for
    // disks, 20 to 27 for file systems, 28 to 36 for pools. A field added to one sensor shifts the
    // row numbers of those after it.
    const auto* rows = static_cast<const MetricsMetadata*>(sensor->getMetaData()->data);
    const struct {
        size_t row;
        const char* name;
        uint16_t id;
        uint16_t type;
        uint16_t semantic;
    } expected[] = {
        {2, "vesk_disk_name", 13301, DT_STRING, SEMTYPE_IDENTIFIER},
        {6, "vesk_tarqds_tot_disk_wait_rd", 13354, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER},
        {9, "vesk_tarqds_min_queue_wait_rd", 13357, DT_FPMICRO_64, SEMTYPE_QUANTITY},
        {13, "vesk_tarqds_bytes_written", 13361, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
        {19, "vesk_tarqds_max_queue_wait_wr", 13367, DT_FPMICRO_64, SEMTYPE_QUANTITY},
        {22, "vesk_fs_name", 13005, DT_STRING, SEMTYPE_IDENTIFIER},
        {27, "vesk_tarqfs_bytes_written", 14223, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
        {31, "vesk_diskpool_name", 13006, DT_STRING, SEMTYPE_IDENTIFIER},
        {32, "metric_key", 106, DT_METRIC_KEY_96, SEMTYPE_KEY},
        {36, "vesk_tarqpool_bytes_written", 14227, DT_UINT_64, SEMTYPE_TOTALCOUNTER},
    };
    for (const auto& e : expected) {
        EXPECT_STREQ(rows[e.row].metricName, e.name) << e.row;
        // The numeric columns are held in network byte order and have to be converted before
        // comparing; the name is plain text.
        EXPECT_EQ(ntohs(rows[e.row].metricID), e.id) << e.row;
        EXPECT_EQ(ntohs(rows[e.row].metricType), e.type) << e.row;
        EXPECT_EQ(ntohs(rows[e.row].metricSemantic), e.semantic) << e.row;
    }
}

}  // namespace
