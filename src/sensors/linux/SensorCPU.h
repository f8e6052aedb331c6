#ifndef KELVO_SENSORS_LINUX_SENSORCPU_H
#define KELVO_SENSORS_LINUX_SENSORCPU_H

#include <cstdint>
#include <string>

#include "sensors/linux/CpuStatParser.h"
#include "sensors/linux/ProcFileSensor.h"

// How the node's CPU time was spent since the previous poll, one record per poll
// from the second poll on.
class SensorCPU : public ProcFileSensor {
public:
    static const char* const cpuFile;  // "/proc/stat"

    explicit SensorCPU(const std::string& path = cpuFile);

    static AbstractSensor* generate();

    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // Shares of this poll's interval into the record; false when no time passed.
    bool computeDeltaAndStoreResults();

    uint64_t cpuDataPrev[NUM_CPU_VALS];
    ProcStatSample cpuDataCurr;  // the time counters, intr and ctxt of this poll
};

#endif
