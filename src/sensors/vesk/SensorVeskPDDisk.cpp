// I/O of each physical disk of the node, one record per device path; paths
// of one disk are numbered in reply order.
#include <cstdio>
#include <cstring>
#include <map>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"

namespace {

// The null reply keys mean neither field is copied straight from the reply: fillKeys writes both,
// the second from a count it keeps.
constexpr KeyField kPDDiskKeys[] = {
    // metric name          element width reply key
    {"vesk_disk_name",      13301,  64,   nullptr},
    {"vesk_dev_path",       13303,  8,    nullptr},
};
constexpr PerDiskNames kPDDiskNames = perDiskNames("vesk_pdds_");
constexpr PerDiskRows<0> kPDDiskRows = perDiskRows(kPDDiskNames, 13460);
constexpr KeyedLayout kPDDisk{kPDDiskKeys, CounterTable{kPDDiskRows.rows}};
constexpr std::size_t kDiskNameKey = 0;
constexpr std::size_t kDevPathKey = 1;
static_assert(validLayout(kPDDisk), "VeskPDDisk table");
// Values start after a 112-byte head and the two key fields: 112 + 64 + 8 = 184, which leaves 128
// bytes of values.
static_assert(recordSize(kPDDisk) == 312 && valuesOffset(kPDDisk) == 184, "VeskPDDisk record layout changed");

}  // namespace

class SensorVeskPDDisk : public KeyedCounterSensor {
public:
    SensorVeskPDDisk() : KeyedCounterSensor(SensorID::VeskPDDisk, "kavstat pd_ds", kPDDisk, PollReport::PerDisk) {}
    static AbstractSensor* generate() { return new SensorVeskPDDisk(); }

protected:
    const dataSet_t* getMetricData() override {
        // Numbering must restart before the base class reads the reply. With last poll's counts
        // kept, a disk with one path would go from path000 to path001 and its record key would
        // change.
        devNamePathMap.clear();
        return KeyedCounterSensor::getMetricData();
    }

    KeyVerdict fillKeys(const KavstatRecord& reply, unsigned char* record) override {
        const char* disk = reply.getStrMain("_d_", logger());
        if (disk == nullptr || std::strchr(disk, '#') != nullptr) return KeyVerdict::DropPoll;
        char* diskField = keyField(record, kDiskNameKey);
        putName(diskField, kPDDiskKeys[kDiskNameKey].width, disk);
        // The hash covers the field as stored, not the reply text, so the key agrees with the name
        // the record carries.
        KeyChain chain;
        chain.add(diskField, kPDDiskKeys[kDiskNameKey].width);

        // At this point the chain covers the disk name alone. The first record of a disk inserts 0
        // and becomes path000; the second finds the entry, raises it to 1 and becomes path001.
        auto [path, first] = devNamePathMap.emplace(chain.value(), 0);
        if (!first) ++path->second;
        // The field holds seven characters: path1000 reads path100, as collectors know it.
        char pathName[16];
        std::snprintf(pathName, sizeof pathName, "path%03u", path->second);
        char* pathField = keyField(record, kDevPathKey);
        putName(pathField, kPDDiskKeys[kDevPathKey].width, pathName);
        // Adding the path after the count was looked up gives each path of a disk its own key.
        chain.add(pathField, kPDDiskKeys[kDevPathKey].width);

        // The length is bounded by the field width, so a name without a terminator is not read
        // past its field.
        const std::string diskName(diskField, strnlen(diskField, kPDDiskKeys[kDiskNameKey].width));
        putClusterID(record, chain, &diskName);
        return KeyVerdict::Keep;
    }
    void fillExtraValues(const KavstatRecord& reply, unsigned char* record) override {
        perDisk.fill(reply, record, getRequest(), logger());
    }

private:
    std::map<uint32_t, uint32_t> devNamePathMap;  // disk-name hash -> last path number of this poll
    PerDiskBlock perDisk{valuesOffset(kPDDisk)};
};

static RegisterSensorGenerator<SensorVeskPDDisk> registerSensorVeskPDDisk(SensorID::VeskPDDisk,
                                                                          SensorVeskPDDisk::generate);
