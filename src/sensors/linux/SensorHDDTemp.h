#ifndef KELVO_SENSORS_LINUX_SENSORHDDTEMP_H
#define KELVO_SENSORS_LINUX_SENSORHDDTEMP_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/AbstractSensor.h"
#include "sensors/RecordArray.h"
#include "util/CommandRunner.h"

// One disk's record, in wire layout (124 bytes); the temperature big-endian.
struct HDDTempData_t {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char deviceName[8];
    MetricKey metricKey;
    uint32_t temp;
};
static_assert(sizeof(HDDTempData_t) == 124, "disk temperature record is 124 bytes");

// Temperature of every whole IDE or SCSI disk, as the temperature tool
// prints it, one record per disk per poll. The disks and the tool are chosen
// once, in init.
class SensorHDDTemp : public AbstractSensor {
public:
    static constexpr uint32_t DISKDEV_NAME_LEN = 8;
    static const MetricsMetadata hddTempMetas[5];
    static const char* const diskFile;              // "/proc/diskstats"
    static const std::vector<std::string> binDirs;  // searched in order
    static constexpr std::chrono::milliseconds toolTimeLimit{10000};

    explicit SensorHDDTemp(const std::string& diskstatsPath = diskFile,
                           const std::vector<std::string>& searchDirs = binDirs,
                           std::chrono::milliseconds timeLimit = toolTimeLimit);
    ~SensorHDDTemp() override;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override { return 0; }
    int32_t shutdown() override { return 0; }

    // The disks chosen by init, in block-device table order.
    const std::vector<std::string>& getDiskNames() const { return diskNames; }
    // Path of the tool found by init; empty before.
    const std::string& getToolPath() const { return hddExec; }

private:
    bool parseInputFile();
    bool findHDDTempExec();
    uint32_t getTemp(const std::string& diskName);

    dataSet_t hddTempDataSet;
    RecordArray<HDDTempData_t> hddTempData;
    const std::string diskstatsPath;
    std::vector<std::string> diskNames;
    std::string hddExec;  // the tool's path; run with "-n" and the device path
    char nodeName[MAX_NODE_NAME_LEN];
    uint32_t nodeID;
    const std::vector<std::string> searchDirs;
    CommandRunner runner;
};

#endif
