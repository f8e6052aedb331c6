#ifndef KELVO_SENSORS_LINUX_SENSORLOAD_H
#define KELVO_SENSORS_LINUX_SENSORLOAD_H

#include <cstdint>
#include <string>

#include "sensors/linux/ProcFileSensor.h"

// Run-queue load averages and the number of scheduling entities, one record per poll.
class SensorLoad : public ProcFileSensor {
public:
    static const char* const loadFile;  // "/proc/loadavg"

    explicit SensorLoad(const std::string& path = loadFile);

    static AbstractSensor* generate();

    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;
};

#endif
