// Single values of the node sensors where width, conversion or key spelling
// decide what is sent, and the sensors' own rules: the I/O-context sensor's
// permanent drop and the node sensor's per-bucket preference.
#include "support/CaseName.h"
#include "sensors/vesk/CounterSensorTest.h"

namespace {

// The offset counts from the start of the record, head included, so the first value field is at
// 112. The width must be that of the field, as the value is read back as one big-endian number.
struct ValueCase {
    const char* name;
    const char* sensor;
    std::string keys;       // main part of the first record
    std::string moreLines;  // further lines of the reply
    size_t offset, width;
    uint64_t want;
};

// Where the offsets come from: VeskVFS has 46 counts of 4 bytes from 112, the count of vget at 296
// and 47 times of 8 bytes from 304. Open is the fifteenth, so its count is at 112 + 14 * 4 = 168
// and its time at 304 + 14 * 8 = 416. VeskVFSX adds 47 minima from 680 and 47 maxima from 1056,
// with close second in each. A key with too few values leaves its count and time at 0 but does not
// disturb the next key.
const ValueCase kValues[] = {
    // 16- and 32-bit fields take what the parse saturates at; 64-bit ones the exact value.
    {"vflush_thread_count_saturates_at_16_bits", "VeskvFLUSH", "_rc_ 0 _nalth_ 70000", "", 136, 2, 65535},
    {"node_cluster_count_saturates_at_16_bits", "VeskNode", "_rc_ 0 _cl_ 70000", "", 112, 2, 65535},
    {"vio_counter_saturates_at_32_bits", "VeskVIO", "_rc_ 0 _r_ 4294967296", "", 112, 4, 4294967295u},
    {"vio64_counter_is_exact", "VeskVIO64", "_rc_ 0 _r_ 4294967296", "", 184, 8, 4294967296u},
    {"vfs_count_saturates_at_32_bits", "VeskVFS", "_rc_ 0 _access_ 4294967296 1", "", 112, 4, 4294967295u},
    {"event_producer_bytes_are_not_cut", "VeskEventProducer", "_rc_ 0 _bs_ 4294967296", "", 144, 8, 4294967296u},
    {"ioc_largest_value_passes", "VeskIOC", "_rc_ 0 _logtip_ 4294967295 0", "", 216, 4, 4294967295u},
    // Counts and times of the file operations.
    {"vfs_vget_count_is_widened_to_64_bits", "VeskVFS", "_rc_ 0 _vget_ 5 0.25", "", 296, 8, 5},
    {"vfs_vget_time_in_microseconds", "VeskVFS", "_rc_ 0 _vget_ 5 0.25", "", 672, 8, 250000},
    {"vfs_half_microsecond_rounds_up", "VeskVFS", "_rc_ 0 _access_ 12 0.0000005", "", 304, 8, 1},
    {"vfs_open_with_one_value_sends_zero_count", "VeskVFS", "_rc_ 0 _open_ 3 _close_ 2 0.5", "", 168, 4, 0},
    {"vfs_open_with_one_value_sends_zero_time", "VeskVFS", "_rc_ 0 _open_ 3 _close_ 2 0.5", "", 416, 8, 0},
    {"vfs_close_beside_it_is_filled", "VeskVFS", "_rc_ 0 _open_ 3 _close_ 2 0.5", "", 116, 4, 2},
    {"vfsx_open_with_three_values_sends_zero", "VeskVFSX", "_rc_ 0 _open_ 1 2 3 _close_ 2 1 2 3", "", 168, 4, 0},
    {"vfsx_close_maximum_time", "VeskVFSX", "_rc_ 0 _open_ 1 2 3 _close_ 2 1 2 3", "", 1056 + 8, 8, 3000000},
    // Keys are matched exactly, case included.
    {"kesh_lower_case_key_fills_nothing", "VeskKESH", "_rc_ 0 _inode_s_ 5", "", 120, 4, 0},
    {"kesh_minimum_is_rm", "VeskKESH", "_rc_ 0 _agt_i_rm_ 3 _agt_i_rM_ 9", "", 284, 4, 3},
    {"kesh_maximum_is_rM", "VeskKESH", "_rc_ 0 _agt_i_rm_ 3 _agt_i_rM_ 9", "", 288, 4, 9},
    {"open_file_dir_steals_apart_from_steals", "VeskOpenFile", "_rc_ 0 _nCompactDirSteals_ 1", "", 220, 4, 1},
    {"open_file_steals_stay_zero", "VeskOpenFile", "_rc_ 0 _nCompactDirSteals_ 1", "", 216, 4, 0},
    {"vflush_force_flush_from_ahwm", "VeskvFLUSH", "_rc_ 0 _ahwm_ 11", "", 132, 4, 11},
    // The node sensor's times, per side, with the per-bucket keys preferred.
    {"node_time_1_5_seconds", "VeskNode", "_rc_ 0", "_r_ _tw_ 1.5\n", 136, 8, 1500000},
    {"node_time_below_half_microsecond", "VeskNode", "_rc_ 0", "_r_ _tw_ 0.0000004\n", 136, 8, 0},
    {"node_per_bucket_minimum_wins", "VeskNode", "_rc_ 0", "_r_ _stwpb_ 0.000003 _stw_ 0.000009\n", 152, 8, 3},
    {"node_plain_minimum_without_per_bucket", "VeskNode", "_rc_ 0", "_r_ _sqtpb_ 0.000004 _stw_ 0.000009\n", 152, 8,
     9},
    {"node_queue_minimum_per_bucket_alone", "VeskNode", "_rc_ 0", "_r_ _sqtpb_ 0.000004 _stw_ 0.000009\n", 160, 8,
     4},
    {"node_write_side_falls_back_on_its_own", "VeskNode", "_rc_ 0",
     "_r_ _stwpb_ 0.000003\n_w_ _stw_ 0.000007\n", 216, 8, 7},
};

class NodeSensorValue : public CounterSensorTest, public ::testing::WithParamInterface<ValueCase> {};

// A record is expected in each case, even where the key is unknown or incomplete. Such a key
// leaves its field at 0 and does not make the poll fail.
TEST_P(NodeSensorValue, IsSentAsTheFieldCanCarryIt) {
    const ValueCase& c = GetParam();
    makeAndInit(c.sensor);
    const void* record = pollRecord(replyWith(c.keys, c.moreLines));
    EXPECT_EQ(bigEndianAt(record, c.offset, c.width), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeSensorValue, ::testing::ValuesIn(kValues), testsupport::CaseName());

// All context kinds but "_logtip_" (absent) and "_sync_" (one value only).
std::string contextReply(bool withAll) {
    std::string keys = "_rc_ 0 _other_ 1 2 _mb_ 3 4 _cleaner_ 5 6";
    // The short form gives "_sync_" one value instead of two, so the tests cover an incomplete
    // kind as well as an absent one.
    keys += withAll ? " _sync_ 7 8 _logtip_ 9 10" : " _sync_ 7";
    return replyWith(keys);
}

// The first good reply settles which kinds are sent. Sync is incomplete and logtip absent in it,
// so both stay 0 even when a later reply has 7 8 and 9 10 for them. The failed poll in between
// does not undo the drop, and the kinds that were complete go on being filled.
TEST_F(CounterSensorTest, IoContextKindMissingFromAGoodReplyIsDroppedForGood) {
    makeAndInit("VeskIOC");
    const void* record = pollRecord(contextReply(false));
    // Each kind takes two 4-byte fields, so this run holds "_other_" at 112 and "_mb_" at 120.
    EXPECT_EQ(bigEndianRun(record, 112, 4, 4), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(bigEndianRun(record, 144, 4, 2), (std::vector<uint64_t>{0, 0}));  // sync
    EXPECT_EQ(bigEndianRun(record, 216, 4, 2), (std::vector<uint64_t>{0, 0}));  // logtip

    EXPECT_EQ(poll(replyWith("_rc_ 1"))->numSets, 0u);
    record = pollRecord(contextReply(true));
    EXPECT_EQ(bigEndianRun(record, 112, 4, 2), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(bigEndianRun(record, 136, 4, 2), (std::vector<uint64_t>{5, 6}));  // cleaner
    EXPECT_EQ(bigEndianRun(record, 144, 4, 2), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(bigEndianRun(record, 216, 4, 2), (std::vector<uint64_t>{0, 0}));
}

// A failed poll has no kinds at all. If it counted as a reply with missing kinds, a sensor started
// during an outage would send zeros from then on. The first good reply must therefore still find
// logtip active and deliver 9 and 10.
TEST_F(CounterSensorTest, IoContextBadPollDropsNoKind) {
    makeAndInit("VeskIOC");
    EXPECT_EQ(poll(replyWith("_rc_ 3"))->numSets, 0u);
    EXPECT_EQ(poll(std::nullopt)->numSets, 0u);
    const void* record = pollRecord(contextReply(true));
    EXPECT_EQ(bigEndianRun(record, 216, 4, 2), (std::vector<uint64_t>{9, 10}));
}

// Only "_stwpb_" on the "_r_" line sets off the message. The first reply has another per-bucket
// key there and "_stwpb_" only on the "_w_" line, and logs nothing. The second sets it off, and
// the outage that follows does not arm it again, so the count stays at 1.
TEST_F(CounterSensorTest, NodeSensorSaysOnceThatTheToolHasPerBucketFields) {
    const std::string message =
        "kavstat ns provides auto-reset/per-bucket fields (_*pb_) for min./max. queue time and wait time.";
    makeAndInit("VeskNode");
    pollRecord(replyWith("_rc_ 0", "_r_ _sqtpb_ 1 _stw_ 2\n_w_ _stwpb_ 1\n"));
    EXPECT_EQ(log->count(LogNameSpace::esInfo, message), 0u);
    pollRecord(replyWith("_rc_ 0", "_r_ _stwpb_ 1\n"));
    EXPECT_EQ(poll(std::nullopt)->numSets, 0u);
    pollRecord(replyWith("_rc_ 0", "_r_ _stwpb_ 1\n"));
    EXPECT_EQ(log->count(LogNameSpace::esInfo, message), 1u);
}

// The row is an index into the whole table, with the three head rows first. The first value is row
// 3, as in the "kesh_size_first" case.
struct MetricCase {
    const char* name;
    const char* sensor;
    uint32_t row;
    MetricRow want;
};

// Rows are picked mostly where a group begins or ends. In VeskVFS the counts fill rows 3 to 48,
// vget is 49 and the times run from 50 to 96. IDs cannot be had by counting rows: from row 50 to
// row 96 they go from 13150 to 13242, which is 92 for 46 rows.
const MetricCase kMetricRows[] = {
    {"vfs_count_keeps_its_wire_name", "VeskVFS", 44, {"vesk_vfs_detDentry", 13064, DT_UINT_32, 4, SEMTYPE_TOTALCOUNTER}},
    {"vfs_vget_count", "VeskVFS", 49, {"vesk_vfs_vget", 13069, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER}},
    {"vfs_first_time", "VeskVFS", 50, {"vesk_vfs_accesses_t", 13150, DT_FPMICRO_64, 8, SEMTYPE_TOTALCOUNTER}},
    {"vfs_get_dentry_time", "VeskVFS", 91, {"vesk_vfs_getDentry_t", 13232, DT_FPMICRO_64, 8, SEMTYPE_TOTALCOUNTER}},
    {"vfs_last_time", "VeskVFS", 96, {"vesk_vfs_vget_t", 13242, DT_FPMICRO_64, 8, SEMTYPE_TOTALCOUNTER}},
    {"vfsx_get_dentry_count", "VeskVFSX", 44, {"vesk_vfsx_getDentry", 14916, DT_UINT_32, 4, SEMTYPE_QUANTITY}},
    {"vfsx_first_minimum", "VeskVFSX", 97, {"vesk_vfsx_accesses_tmin", 14975, DT_FPMICRO_64, 8, SEMTYPE_QUANTITY}},
    {"vfsx_last_maximum", "VeskVFSX", 190, {"vesk_vfsx_vget_tmax", 15071, DT_FPMICRO_64, 8, SEMTYPE_QUANTITY}},
    {"ioc_last_row", "VeskIOC", 30, {"vesk_ioc_logTipW", 13447, DT_UINT_32, 4, SEMTYPE_TOTALCOUNTER}},
    {"kesh_size_first", "VeskKESH", 3, {"vesk_kesh_capmb", 13598, DT_UINT_32, 4, SEMTYPE_QUANTITY}},
    {"node_last_row", "VeskNode", 21, {"vesk_ns_max_queue_wait_wr", 13518, DT_FPMICRO_64, 8, SEMTYPE_QUANTITY}},
    {"vflush_irregular_id", "VeskvFLUSH", 8,
     {"vesk_vflush_forceFlushTriggerCount", 13488, DT_UINT_32, 4, SEMTYPE_TOTALCOUNTER}},
};

class NodeSensorMetricRow : public CounterSensorTest, public ::testing::WithParamInterface<MetricCase> {};

// The table is read without init, since it does not depend on a client.
TEST_P(NodeSensorMetricRow, CarriesItsWireIdentity) {
    const MetricCase& c = GetParam();
    make(c.sensor);
    const MetricsMetadata& row = static_cast<const MetricsMetadata*>(sensor->getMetaData()->data)[c.row];
    // strnlen stops at the size of the field, so a name that fills it without a terminating zero
    // is not read beyond its end.
    EXPECT_EQ(std::string(row.metricName, strnlen(row.metricName, sizeof row.metricName)), c.want.name);
    EXPECT_EQ(ntohs(row.metricID), c.want.id);
    EXPECT_EQ(ntohs(row.metricType), c.want.type);
    EXPECT_EQ(ntohs(row.metricLen), c.want.len);
    EXPECT_EQ(ntohs(row.metricSemantic), c.want.semantic);
}

INSTANTIATE_TEST_SUITE_P(Rows, NodeSensorMetricRow, ::testing::ValuesIn(kMetricRows), testsupport::CaseName());

}  // namespace
