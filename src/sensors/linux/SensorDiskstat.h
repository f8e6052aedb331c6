#ifndef KELVO_SENSORS_LINUX_SENSORDISKSTAT_H
#define KELVO_SENSORS_LINUX_SENSORDISKSTAT_H

#include <cstdint>
#include <string>

#include "sensors/RecordArray.h"
#include "sensors/linux/ProcFileSensor.h"

// I/O counters of every block device that has read or written, one record per
// device, keyed by the device name (at most 7 characters).
class SensorDiskstat : public ProcFileSensor {
public:
    static const char* const diskstatsFile;  // "/proc/diskstats"

    explicit SensorDiskstat(const std::string& path = diskstatsFile);

    static AbstractSensor* generate();

    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // One pass over the file into records; false when it could not be read.
    bool parseInputFile();

    dataSet_t diskMetricDataSet;
    RecordArray<unsigned char> records;  // storage kept from poll to poll
};

#endif
