// I/O statistics of this node: cluster, file-system and disk counts, then
// the sixteen per-disk values summed over the node.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr ValueSource kPerDisk{ReplyPart::Block, nullptr};  // written by fillPerDiskValues
constexpr CounterRow kNsRows[] = {
    // metric name                  element type           semantic              source
    {"vesk_ns_clusters",            13500, DT_UINT_16,    SEMTYPE_QUANTITY,     {M, "_cl_"}},
    {"vesk_ns_filesys",             13501, DT_UINT_16,    SEMTYPE_QUANTITY,     {M, "_fs_"}},
    {"vesk_ns_disks",               13502, DT_UINT_32,    SEMTYPE_QUANTITY,     {M, "_d_"}},
    {"vesk_ns_read_ops",            13503, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_bytes_read",          13504, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_tot_disk_wait_rd",    13505, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_tot_queue_wait_rd",   13506, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_min_disk_wait_rd",    13507, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ns_min_queue_wait_rd",   13508, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ns_max_disk_wait_rd",    13509, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ns_max_queue_wait_rd",   13510, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ns_write_ops",           13511, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_bytes_written",       13512, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_tot_disk_wait_wr",    13513, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_tot_queue_wait_wr",   13514, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ns_min_disk_wait_wr",    13515, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ns_min_queue_wait_wr",   13516, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ns_max_disk_wait_wr",    13517, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ns_max_queue_wait_wr",   13518, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
};
constexpr CounterTable kNs{kNsRows};
constexpr std::size_t kFirstPerDiskRow = 3;
static_assert(uniqueElements(kNs) && knownTypes(kNs), "VeskNode table");
static_assert(recordSize(kNs) == 248, "VeskNode record layout changed");
static_assert(kNs.count - kFirstPerDiskRow == kPerDiskValueCount &&
                  recordSize(kNs) - offsetOf(kNs, kFirstPerDiskRow) == kPerDiskValuesSize,
              "the per-disk values close the record");

}  // namespace

class SensorVeskNodeStat : public NodeCounterSensor {
public:
    SensorVeskNodeStat() : NodeCounterSensor(SensorID::VeskNS, "kavstat ns", kNs) {}
    static AbstractSensor* generate() { return new SensorVeskNodeStat(); }

protected:
    void fillValues(const RecordList_t& records, unsigned char* values) override {
        NodeCounterSensor::fillValues(records, values);
        const bool perBucket =
            fillPerDiskValues(records.front(), values + offsetInValues(kNs, kFirstPerDiskRow), logger());
        if (perBucket && !kavstatPerBucketFieldChecked) {
            logger().logInfo("%s provides auto-reset/per-bucket fields (_*pb_) for min./max. queue time and wait time.",
                             getRequest().c_str());
            kavstatPerBucketFieldChecked = true;
        }
    }

private:
    bool kavstatPerBucketFieldChecked = false;
};

static RegisterSensorGenerator<SensorVeskNodeStat> registerSensorVeskNodeStat(SensorID::VeskNS,
                                                                              SensorVeskNodeStat::generate);
