#ifndef KELVO_SENSORS_LINUX_SENSORMEMORY_H
#define KELVO_SENSORS_LINUX_SENSORMEMORY_H

#include <cstdint>
#include <string>

#include "ipfix/MetricKey.h"
#include "sensors/linux/MeminfoParser.h"
#include "sensors/linux/ProcFileSensor.h"

// The memory record as sent: values (kB) big-endian, the key in host byte order.
struct MemorySensorData {
    char nodeName[64];
    char sensorName[36];
    MetricKey metricKey;
    uint64_t memtotal;
    uint64_t memfree;
    uint64_t memavail;
    uint64_t buffers;
    uint64_t cached;
    uint64_t swapcached;
    uint64_t active;
    uint64_t inactive;
    uint64_t active_anon;
    uint64_t inactive_anon;
    uint64_t active_file;
    uint64_t inactive_file;
    uint64_t unevictable;
    uint64_t mlocked;
    uint64_t swaptotal;
    uint64_t swapfree;
    uint64_t dirty;
};
static_assert(sizeof(MemorySensorData) == 248, "memory record is 248 bytes");

// Seventeen figures of /proc/meminfo, one record per poll.
class SensorMemory : public ProcFileSensor {
public:
    static const char* const memoryFile;  // "/proc/meminfo"

    explicit SensorMemory(const std::string& path = memoryFile);
    ~SensorMemory() override = default;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // Writes the seventeen values of one poll into the record.
    void setMemorySensorData(const MeminfoValues& values);

    dataSet_t memMetricDataSet;
    MemorySensorData memMetricData;
};

#endif
