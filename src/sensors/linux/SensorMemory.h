#ifndef KELVO_SENSORS_LINUX_SENSORMEMORY_H
#define KELVO_SENSORS_LINUX_SENSORMEMORY_H

#include <cstdint>
#include <string>

#include "sensors/linux/ProcFileSensor.h"

// Seventeen figures of /proc/meminfo (kB), one record per poll.
class SensorMemory : public ProcFileSensor {
public:
    static const char* const memoryFile;  // "/proc/meminfo"

    explicit SensorMemory(const std::string& path = memoryFile);

    static AbstractSensor* generate();

    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;
};

#endif
