#ifndef KELVO_SENSORS_LINUX_SENSORDISKSTAT_H
#define KELVO_SENSORS_LINUX_SENSORDISKSTAT_H

#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/linux/ProcFileSensor.h"

// I/O counters of every block device that has read or written, one record per
// device, keyed by the device name.
class SensorDiskstat : public ProcFileSensor {
public:
    static const char* const diskstatsFile;  // "/proc/diskstats"
    static constexpr uint32_t DISKDEV_NAME_LEN = 8;

    // One device's record as sent: counters big-endian, the key in host byte order.
    struct DiskSensorData_t {
        char nodeName[64];
        char sensorName[36];
        char deviceName[DISKDEV_NAME_LEN];  // at most 7 characters
        MetricKey metricKey;
        uint64_t completedRead;
        uint64_t mergedRead;
        uint64_t sectorsRead;
        uint64_t timeRead;
        uint64_t completedWrite;
        uint64_t mergedWrite;
        uint64_t sectorsWrite;
        uint64_t timeWrite;
        uint64_t ioOpsInProgress;
        uint64_t ioOpsTime;
        uint64_t weightedIoTime;
    };

    explicit SensorDiskstat(const std::string& path = diskstatsFile);
    ~SensorDiskstat() override = default;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // One pass over the file into diskMetricData; false when it could not be read.
    bool parseInputFile();

    dataSet_t diskMetricDataSet;
    std::vector<DiskSensorData_t> diskMetricData;  // storage kept from poll to poll
};

static_assert(sizeof(SensorDiskstat::DiskSensorData_t) == 208, "diskstat record is 208 bytes");

#endif
