/*
 * Copies the kernel's counters for block devices with I/O into keyed records. parseInputFile makes
 * one pass over the file and extends records, a flat byte array, by one record length per accepted
 * line; getMetricData derives the record count from the array's size. The counters go out as
 * running totals, so nothing from an earlier poll is needed to compute them.
 */
#include "sensors/linux/SensorDiskstat.h"

#include "sensors/KeyedRecord.h"
#include "sensors/SensorFactory.h"
#include "sensors/linux/DiskstatParser.h"
#include "util/Logger.h"

namespace {

constexpr KeyField kDiskKeys[] = {{"diskdev_name", 11302, 8, nullptr}};
// The counters of a /proc/diskstats line, in file order.
constexpr ValueRow<InRowOrder> kDiskRows[] = {
    // metric name        element type        semantic
    {"disk_read_ios",     11303, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_read_merged",  11304, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_read_sect",    11305, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_read_time",    11306, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_write_ios",    11307, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_write_merged", 11308, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_write_sect",   11309, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_write_time",   11310, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_active_ios",   11311, DT_UINT_64, SEMTYPE_QUANTITY,     {}},
    {"disk_io_time",      11312, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
    {"disk_aveq",         11313, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {}},
};
constexpr KeyedRecordLayout<InRowOrder> kDisk{kDiskKeys, kDiskRows};
// storeRowValues reads the counters by row position, so the table must have as many rows as the
// parser has counters.
static_assert(validLayout(kDisk) && kDisk.values.count == DISKSTAT_COUNTER_COUNT, "Diskstat layout");
// The head takes 64 + 36 + 8 + 12 = 120 bytes and the eleven counters 88, together 208.
static_assert(recordSize(kDisk) == 208, "Diskstat record layout changed");

}  // namespace

const char* const SensorDiskstat::diskstatsFile = "/proc/diskstats";

static RegisterSensorGenerator<SensorDiskstat> registerSensorDiskstat(SensorID::Diskstat, SensorDiskstat::generate);

SensorDiskstat::SensorDiskstat(const std::string& path)
    : ProcFileSensor(SensorID::Diskstat, kDisk, path), diskMetricDataSet{0, recordSize(kDisk), nullptr} {}

AbstractSensor* SensorDiskstat::generate() { return new SensorDiskstat(); }

const dataSet_t* SensorDiskstat::getMetricData() {
    // The count stays zero if the pass fails, so a data pointer kept from an earlier poll then
    // stands for no records.
    diskMetricDataSet.numSets = 0;
    const bool parsed = parseInputFile();
    records.settle();
    if (parsed) {
        diskMetricDataSet.data = records.data();
        // records counts bytes: 624 bytes are three records of 208.
        diskMetricDataSet.numSets = static_cast<uint32_t>(records.size() / recordSize(kDisk));
    }
    return &diskMetricDataSet;
}

bool SensorDiskstat::parseInputFile() {
    records.clear();
    bool readOK = inFile.forEachLine([this](std::string_view line) {
        // Lines the kernel would not write give no record rather than half a record.
        DiskstatLine disk;
        // Parsing comes first, since the other two tests look at fields it fills in.
        if (!parseDiskstatLine(line, disk) || excludeBlockMajor(disk.major) || !diskHasIO(disk)) return;
        unsigned char* record = records.extend(recordSize(kDisk));
        fillKeyedRecordHead(kDisk, record, disk.name, nodeName, nodeID, getName(), SensorID::Diskstat);
        storeRowValues(kDisk.values, disk.counters, record + valuesOffset(kDisk));
    });
    // Lines ahead of a read failure have already been handed on, so records may hold some devices
    // here.
    if (!readOK) {
        // Send nothing rather than the devices of part of the file.
        log->logError("Could not read from %s", inFile.path().c_str());
        records.clear();
        return false;
    }
    return true;
}

// good reflects opening and rewinding; a read error followed by a successful rewind leaves the
// status at 0.
int32_t SensorDiskstat::getStatus() const { return inFile.good() ? 0 : -1; }
