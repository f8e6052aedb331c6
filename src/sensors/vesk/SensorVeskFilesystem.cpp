// Disk I/O of each mounted file system: its disk count, then the sixteen
// per-disk values summed over the file system.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"

namespace {

constexpr ReplyPart M = ReplyPart::Main;
constexpr ValueSource kPerDisk{ReplyPart::Block, nullptr};  // written by fillPerDiskValues
constexpr KeyField kFsKeys[] = {
    // metric name          element width reply key
    {"vesk_cluster_name",   13004,  64,   "_cl_"},
    {"vesk_fs_name",        13005,  64,   "_fs_"},
};
constexpr CounterRow kFsRows[] = {
    // metric name                  element type           semantic              source
    {"vesk_fs_disks",               13330, DT_UINT_64,    SEMTYPE_QUANTITY,     {M, "_d_"}},
    {"vesk_fs_read_ops",            13333, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_bytes_read",          13334, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_tot_disk_wait_rd",    13335, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_tot_queue_wait_rd",   13336, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_min_disk_wait_rd",    13337, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_fs_min_queue_wait_rd",   13338, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_fs_max_disk_wait_rd",    13339, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_fs_max_queue_wait_rd",   13340, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_fs_write_ops",           13341, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_bytes_written",       13342, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_tot_disk_wait_wr",    13343, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_tot_queue_wait_wr",   13344, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_fs_min_disk_wait_wr",    13345, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_fs_min_queue_wait_wr",   13346, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_fs_max_disk_wait_wr",    13347, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_fs_max_queue_wait_wr",   13348, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
};
constexpr KeyedLayout kFs{kFsKeys, CounterTable{kFsRows}};
constexpr std::size_t kFirstPerDiskRow = 1;
constexpr uint32_t kPerDiskOffset = rowOffset(kFs, kFirstPerDiskRow);
static_assert(validLayout(kFs), "VeskFilesystem table");
static_assert(recordSize(kFs) == 376 && kPerDiskOffset == 248, "VeskFilesystem record layout changed");
static_assert(recordSize(kFs) - kPerDiskOffset == sizeof(VeskPerDiskData), "the per-disk values close the record");

}  // namespace

class SensorVeskFilesystem : public KeyedCounterSensor {
public:
    SensorVeskFilesystem() : KeyedCounterSensor(SensorID::VeskFilesystem, "kavstat fs", kFs) {}
    static AbstractSensor* generate() { return new SensorVeskFilesystem(); }

protected:
    void fillExtraValues(const KavstatRecord& reply, unsigned char* record) override {
        const bool perBucket = fillPerDiskValues(reply, record + kPerDiskOffset, logger());
        notePerBucketFields(kavstatPerBucketFieldChecked, perBucket, getRequest(), logger());
    }

private:
    bool kavstatPerBucketFieldChecked = false;
};

static RegisterSensorGenerator<SensorVeskFilesystem> registerSensorVeskFilesystem(SensorID::VeskFilesystem,
                                                                                  SensorVeskFilesystem::generate);
