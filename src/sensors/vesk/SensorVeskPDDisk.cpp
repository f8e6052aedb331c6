// I/O of each physical disk of the node, one record per device path; paths
// of one disk are numbered in reply order.
#include <cstdio>
#include <cstring>
#include <map>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/KeyedDiskSensor.h"

namespace {

constexpr ValueSource kPerDisk{ReplyPart::Block, nullptr};  // written by the base
constexpr KeyField kPDDiskKeys[] = {
    // metric name          element width reply key
    {"vesk_disk_name",      13301,  64,   nullptr},
    {"vesk_dev_path",       13303,  8,    nullptr},
};
constexpr CounterRow kPDDiskRows[] = {
    // metric name                  element type           semantic              source
    {"vesk_pdds_read_ops",          13460, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_bytes_read",        13461, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_tot_disk_wait_rd",  13462, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_tot_queue_wait_rd", 13463, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_min_disk_wait_rd",  13464, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_pdds_min_queue_wait_rd", 13465, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_pdds_max_disk_wait_rd",  13466, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_pdds_max_queue_wait_rd", 13467, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_pdds_write_ops",         13468, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_bytes_written",     13469, DT_UINT_64,    SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_tot_disk_wait_wr",  13470, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_tot_queue_wait_wr", 13471, DT_FPMICRO_64, SEMTYPE_TOTALCOUNTER, kPerDisk},
    {"vesk_pdds_min_disk_wait_wr",  13472, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_pdds_min_queue_wait_wr", 13473, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_pdds_max_disk_wait_wr",  13474, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
    {"vesk_pdds_max_queue_wait_wr", 13475, DT_FPMICRO_64, SEMTYPE_QUANTITY,     kPerDisk},
};
constexpr KeyedLayout kPDDisk{kPDDiskKeys, CounterTable{kPDDiskRows}};
constexpr std::size_t kDiskNameKey = 0;
constexpr std::size_t kDevPathKey = 1;
static_assert(validLayout(kPDDisk), "VeskPDDisk table");
static_assert(recordSize(kPDDisk) == 312 && valuesOffset(kPDDisk) == 184, "VeskPDDisk record layout changed");

}  // namespace

class SensorVeskPDDisk : public KeyedDiskSensor {
public:
    SensorVeskPDDisk() : KeyedDiskSensor(SensorID::VeskPDDisk, "kavstat pd_ds", kPDDisk) {}
    static AbstractSensor* generate() { return new SensorVeskPDDisk(); }

protected:
    void startNewRecordSet() override {
        KeyedDiskSensor::startNewRecordSet();
        devNamePathMap.clear();
    }

    bool fillInKeys(uint32_t index, RecordListIterator_t& reply) override {
        const char* disk = reply->getStrMain("_d_", logger());
        if (disk == nullptr || std::strchr(disk, '#') != nullptr) return false;
        unsigned char* record = startRecord(index);
        char* diskField = keyField(record, kDiskNameKey);
        putName(diskField, kPDDiskKeys[kDiskNameKey].width, disk);
        KeyChain chain;
        chain.add(diskField, kPDDiskKeys[kDiskNameKey].width);

        auto [path, first] = devNamePathMap.emplace(chain.value(), 0);
        if (!first) ++path->second;
        // The field holds seven characters: path1000 reads path100, as collectors know it.
        char pathName[16];
        std::snprintf(pathName, sizeof pathName, "path%03u", path->second);
        char* pathField = keyField(record, kDevPathKey);
        putName(pathField, kPDDiskKeys[kDevPathKey].width, pathName);
        chain.add(pathField, kPDDiskKeys[kDevPathKey].width);

        putClusterID(record, chain, std::string(diskField, strnlen(diskField, kPDDiskKeys[kDiskNameKey].width)));
        return true;
    }

private:
    std::map<uint32_t, uint32_t> devNamePathMap;  // disk-name hash -> last path number of this poll
};

static RegisterSensorGenerator<SensorVeskPDDisk> registerSensorVeskPDDisk(SensorID::VeskPDDisk,
                                                                          SensorVeskPDDisk::generate);
