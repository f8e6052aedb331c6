#ifndef KELVO_SENSORS_LINUX_SENSORLOAD_H
#define KELVO_SENSORS_LINUX_SENSORLOAD_H

#include <cstdint>
#include <string>

#include "ipfix/MetricKey.h"
#include "sensors/linux/ProcFileSensor.h"

// The load record as sent: values big-endian, the key in host byte order.
struct LoadSensorData {
    char nodeName[64];
    char sensorName[36];
    MetricKey metricKey;
    uint32_t load1Min;   // load averages times 100
    uint32_t load5Min;
    uint32_t load15Min;
    uint32_t jobs;       // processes and threads on the node
};
static_assert(sizeof(LoadSensorData) == 128, "load record is 128 bytes");

// Run-queue load averages and the number of scheduling entities, one record per poll.
class SensorLoad : public ProcFileSensor {
public:
    static const char* const loadFile;  // "/proc/loadavg"

    explicit SensorLoad(const std::string& path = loadFile);
    ~SensorLoad() override = default;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    dataSet_t loadDataSet;
    LoadSensorData loadData;
};

#endif
