#include "sensors/linux/SensorDiskstat.h"

#include "sensors/SensorFactory.h"
#include "sensors/linux/DiskstatParser.h"
#include "sensors/KeyedRecord.h"
#include "sensors/RecordWriter.h"
#include "util/Logger.h"

namespace {

enum : uint16_t {
    device_name = 11302,
    diskstats_rio = 11303,
    diskstats_rmerge = 11304,
    diskstats_rsect = 11305,
    diskstats_ruse = 11306,
    diskstats_wio = 11307,
    diskstats_wmerge = 11308,
    diskstats_wsect = 11309,
    diskstats_wuse = 11310,
    diskstats_running = 11311,
    diskstats_use = 11312,
    diskstats_aveq = 11313,
};

const MetricsMetadata diskMetas[] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"diskdev_name", device_name, DT_STRING, 8, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"disk_read_ios", diskstats_rio, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_read_merged", diskstats_rmerge, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_read_sect", diskstats_rsect, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_read_time", diskstats_ruse, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_write_ios", diskstats_wio, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_write_merged", diskstats_wmerge, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_write_sect", diskstats_wsect, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_write_time", diskstats_wuse, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_active_ios", diskstats_running, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    {"disk_io_time", diskstats_use, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"disk_aveq", diskstats_aveq, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
};

using DiskRecord = SensorDiskstat::DiskSensorData_t;

// The record field of each counter of a /proc/diskstats line, in file order.
uint64_t DiskRecord::*const fieldOfCounter[DISKSTAT_COUNTER_COUNT] = {
    &DiskRecord::completedRead,  &DiskRecord::mergedRead,  &DiskRecord::sectorsRead,
    &DiskRecord::timeRead,       &DiskRecord::completedWrite, &DiskRecord::mergedWrite,
    &DiskRecord::sectorsWrite,   &DiskRecord::timeWrite,   &DiskRecord::ioOpsInProgress,
    &DiskRecord::ioOpsTime,      &DiskRecord::weightedIoTime,
};

}  // namespace

const char* const SensorDiskstat::diskstatsFile = "/proc/diskstats";

static RegisterSensorGenerator<SensorDiskstat> registerSensorDiskstat(SensorID::Diskstat, SensorDiskstat::generate);

SensorDiskstat::SensorDiskstat(const std::string& path)
    : ProcFileSensor(SensorID::Diskstat, diskMetas, 15, path),
      diskMetricDataSet{0, sizeof(DiskSensorData_t), nullptr} {}

AbstractSensor* SensorDiskstat::generate() { return new SensorDiskstat(); }

int32_t SensorDiskstat::init() { return openSource(); }

const dataSet_t* SensorDiskstat::getMetricData() {
    diskMetricDataSet.numSets = 0;
    if (parseInputFile()) {
        diskMetricDataSet.setLength = sizeof(DiskSensorData_t);
        diskMetricDataSet.data = diskMetricData.data();
        diskMetricDataSet.numSets = static_cast<uint32_t>(diskMetricData.size());
    }
    return &diskMetricDataSet;
}

bool SensorDiskstat::parseInputFile() {
    diskMetricData.clear();
    bool readOK = inFile.forEachLine([this](std::string_view line) {
        // Lines the kernel would not write give no record rather than half a record.
        DiskstatLine disk;
        if (!parseDiskstatLine(line, disk) || excludeBlockMajor(disk.major) || !diskHasIO(disk)) return;
        DiskRecord& record = diskMetricData.emplace_back();
        fillKeyedRecordHead(record, record.deviceName, disk.name, nodeName, nodeID, getName(), SensorID::Diskstat);
        for (uint32_t i = 0; i < DISKSTAT_COUNTER_COUNT; ++i)
            storeBigEndian(record.*fieldOfCounter[i], disk.counters[i]);
    });
    if (!readOK) {
        // Send nothing rather than the devices of part of the file.
        log->logError("Could not read from %s", inFile.path().c_str());
        diskMetricData.clear();
        return false;
    }
    return true;
}

int32_t SensorDiskstat::getStatus() const { return inFile.good() ? 0 : -1; }
