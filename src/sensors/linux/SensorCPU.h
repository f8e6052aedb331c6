#ifndef KELVO_SENSORS_LINUX_SENSORCPU_H
#define KELVO_SENSORS_LINUX_SENSORCPU_H

#include <cstdint>
#include <string>

#include "ipfix/MetricKey.h"
#include "sensors/linux/CpuStatParser.h"
#include "sensors/linux/ProcFileSensor.h"

// The CPU record as sent: values big-endian, the key in host byte order.
struct CPUSensorData {
    char nodeName[64];
    char sensorName[36];
    MetricKey metricKey;
    uint64_t cpuInterrupts;           // interrupts since boot
    uint64_t cpuContext;              // context switches since boot
    uint32_t cpuVals[NUM_CPU_VALS];   // shares in hundredths of a percent, CPUStats order
};
static_assert(sizeof(CPUSensorData) == 168, "CPU record is 168 bytes");

// How the node's CPU time was spent since the previous poll, one record per poll
// from the second poll on.
class SensorCPU : public ProcFileSensor {
public:
    static const char* const cpuFile;  // "/proc/stat"

    explicit SensorCPU(const std::string& path = cpuFile);
    ~SensorCPU() override = default;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // Shares of this poll's interval into the record; false when no time passed.
    bool computeDeltaAndStoreResults();

    dataSet_t cpuMetricDataSet;
    CPUSensorData cpuMetricData;
    uint64_t cpuDataPrev[NUM_CPU_VALS];
    ProcStatSample cpuDataCurr;  // the time counters, intr and ctxt of this poll
};

#endif
