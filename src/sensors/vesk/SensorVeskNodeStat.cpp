// I/O statistics of this node: cluster, file-system and disk counts, then
// the sixteen per-disk values summed over the node.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr CounterRow kNsLeadRows[] = {
    // metric name                  element type           semantic              source
    {"vesk_ns_clusters",            13500, DT_UINT_16,    SEMTYPE_QUANTITY,     {M, "_cl_"}},
    {"vesk_ns_filesys",             13501, DT_UINT_16,    SEMTYPE_QUANTITY,     {M, "_fs_"}},
    {"vesk_ns_disks",               13502, DT_UINT_32,    SEMTYPE_QUANTITY,     {M, "_d_"}},
};
constexpr PerDiskNames kNsNames = perDiskNames("vesk_ns_");
constexpr PerDiskRows<3> kNsRows = perDiskRows(kNsLeadRows, kNsNames, 13503);
constexpr CounterTable kNs{kNsRows.rows};
// This has to match the three lead rows and the 3 in PerDiskRows<3>. If a fourth lead row were
// added and this stayed at 3, the check below would count 17 per-disk rows instead of 16 and stop
// the build.
constexpr std::size_t kFirstPerDiskRow = 3;
static_assert(uniqueElements(kNs) && knownTypes(kNs), "VeskNode table");
// The lead rows take 2 + 2 + 4 = 8 bytes, so the record is 112 for the head, 8 for the counts and
// 128 for the per-disk values, 248 in all.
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
    // Here the pointer is to the values behind the head, so the per-disk block is placed with
    // offsetInValues, which gives 8, and not with its offset of 120 in the record. The list must
    // hold at least one record, as front() is called on it.
    void fillValues(const RecordList_t& records, unsigned char* values) override {
        NodeCounterSensor::fillValues(records, values);
        const bool perBucket =
            fillPerDiskValues(records.front(), values + offsetInValues(kNs, kFirstPerDiskRow), logger());
        // The flag is set only once a reply has had the per-bucket fields. Replies without them
        // leave it false, so the message still appears, once, if the fields turn up later.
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
