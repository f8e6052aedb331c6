// I/O of each disk of the node's file systems, keyed by cluster, file system
// and disk.
#include <cstring>

#include "sensors/CommandText.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedDiskSensor.h"

namespace {

constexpr ValueSource kPerDisk{ReplyPart::Block, nullptr};  // written by the base
constexpr KeyField kDiskKeys[] = {
    // metric name          element width reply key
    {"vesk_cluster_name",   13004,  64,   "_cl_"},
    {"vesk_fs_name",        13005,  64,   "_fs_"},
    {"vesk_disk_name",      13301,  64,   nullptr},  // checked before it is taken
};
constexpr CounterRow kDiskRows[] = {
    // metric name                  element type           semantic              source
    {"vesk_ds_read_ops",            13372, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_bytes_read",          13373, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_tot_disk_wait_rd",    13374, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_tot_queue_wait_rd",   13375, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_min_disk_wait_rd",    13376, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ds_min_queue_wait_rd",   13377, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ds_max_disk_wait_rd",    13378, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ds_max_queue_wait_rd",   13379, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ds_write_ops",           13380, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_bytes_written",       13381, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_tot_disk_wait_wr",    13382, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_tot_queue_wait_wr",   13383, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_ds_min_disk_wait_wr",    13384, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ds_min_queue_wait_wr",   13385, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ds_max_disk_wait_wr",    13386, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_ds_max_queue_wait_wr",   13387, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
};
constexpr KeyedLayout kDisk{kDiskKeys, CounterTable{kDiskRows}};
constexpr std::size_t kDiskNameKey = 2;
static_assert(validLayout(kDisk), "VeskDisk table");
static_assert(recordSize(kDisk) == 432 && valuesOffset(kDisk) == 304, "VeskDisk record layout changed");
static_assert(recordSize(kDisk) - valuesOffset(kDisk) == sizeof(VeskPerDiskData), "the per-disk values");

}  // namespace

class SensorVeskDisk : public KeyedDiskSensor {
public:
    SensorVeskDisk() : KeyedDiskSensor(SensorID::VeskDisk, "kavstat ds", kDisk) {}
    static AbstractSensor* generate() { return new SensorVeskDisk(); }

protected:
    bool fillInKeys(uint32_t index, RecordListIterator_t& reply) override {
        unsigned char* record = startRecord(index);
        KeyChain chain = fillReplyKeys(layout, *reply, record, logger());
        // A missing or empty name still reads as a name; its hash stays as it was.
        for (std::size_t key = 0; key < kDiskNameKey; ++key)
            if (keyField(record, key)[0] == '\0') std::strcpy(keyField(record, key), "unknown");
        const char* disk = reply->getStrMain("_d_", logger());
        if (disk == nullptr || *disk == '\0') return rejectDisk("No disk name found in disk data");
        // The whole name counts, also the part the field cannot hold.
        if (!CommandText::printableAscii(disk)) return rejectDisk("Non-printable disk name found in disk data");
        char* diskField = keyField(record, kDiskNameKey);
        putName(diskField, kDiskKeys[kDiskNameKey].width, disk);
        chain.add(diskField, kDiskKeys[kDiskNameKey].width);
        putClusterID(record, chain, keyTexts(layout, record));
        return true;
    }

private:
    // Logged once per outage: the base drops the poll, which ends the source's good run.
    bool rejectDisk(const char* reason) {
        if (sourcePrevOK) logger().logError("%s", reason);
        return false;
    }
};

static RegisterSensorGenerator<SensorVeskDisk> registerSensorVeskDisk(SensorID::VeskDisk, SensorVeskDisk::generate);
