// I/O of each disk of the node's file systems, keyed by cluster, file system
// and disk.
#include "sensors/CommandText.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"

namespace {

constexpr KeyField kDiskKeys[] = {
    // metric name          element width reply key
    {"vesk_cluster_name",   13004,  64,   "_cl_"},
    {"vesk_fs_name",        13005,  64,   "_fs_"},
    {"vesk_disk_name",      13301,  64,   nullptr},  // checked before it is taken
};
constexpr PerDiskNames kDiskNames = perDiskNames("vesk_ds_");
constexpr PerDiskRows<0> kDiskRows = perDiskRows(kDiskNames, 13372);
constexpr KeyedLayout kDisk{kDiskKeys, CounterTable{kDiskRows.rows}};
constexpr std::size_t kDiskNameKey = 2;
static_assert(validLayout(kDisk), "VeskDisk table");
static_assert(recordSize(kDisk) == 432 && valuesOffset(kDisk) == 304, "VeskDisk record layout changed");
static_assert(recordSize(kDisk) - valuesOffset(kDisk) == kPerDiskValuesSize, "the per-disk values");

}  // namespace

class SensorVeskDisk : public KeyedCounterSensor {
public:
    SensorVeskDisk() : KeyedCounterSensor(SensorID::VeskDisk, "kavstat ds", kDisk, PollReport::PerDisk) {}
    static AbstractSensor* generate() { return new SensorVeskDisk(); }

protected:
    KeyVerdict fillKeys(const KavstatRecord& reply, unsigned char* record) override {
        KeyChain chain = fillReplyKeysOrUnknown(reply, record, kDiskNameKey);
        const char* disk = reply.getStrMain("_d_", logger());
        if (disk == nullptr || *disk == '\0') return rejectDisk("No disk name found in disk data");
        // The whole name counts, also the part the field cannot hold.
        if (!CommandText::printableAscii(disk)) return rejectDisk("Non-printable disk name found in disk data");
        char* diskField = keyField(record, kDiskNameKey);
        putName(diskField, kDiskKeys[kDiskNameKey].width, disk);
        chain.add(diskField, kDiskKeys[kDiskNameKey].width);
        putClusterID(record, chain);
        return KeyVerdict::Keep;
    }
    void fillExtraValues(const KavstatRecord& reply, unsigned char* record) override {
        perDisk.fill(reply, record, getRequest(), logger());
    }

private:
    // Logged once per outage: the base drops the poll, which ends the source's good run.
    KeyVerdict rejectDisk(const char* reason) {
        if (sourcePrevOK) logger().logError("%s", reason);
        return KeyVerdict::DropPoll;
    }

    PerDiskBlock perDisk{valuesOffset(kDisk)};
};

static RegisterSensorGenerator<SensorVeskDisk> registerSensorVeskDisk(SensorID::VeskDisk, SensorVeskDisk::generate);
