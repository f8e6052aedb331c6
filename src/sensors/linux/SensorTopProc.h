#ifndef KELVO_SENSORS_LINUX_SENSORTOPPROC_H
#define KELVO_SENSORS_LINUX_SENSORTOPPROC_H

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorFactory.h"
#include "sensors/TopProcRanking.h"
#include "util/ProcInfo.h"

// The ten processes that used the most CPU time since the previous poll, with
// their CPU share of one CPU and their share of physical memory in per mille,
// as one report per poll. Each poll takes a process snapshot and compares it
// with the previous one; the first snapshot only primes the comparison.
class SensorTopProc : public AbstractSensor {
public:
    // Takes one snapshot into the map and its wall-clock time; 0 or -1.
    typedef std::function<int(procInfoMap_t&, timeval&)> snapshot_fn_t;

    // snapshot: the process table source; ticsPerSec: clock ticks per second
    // of the CPU times; totalMemoryBytes: physical memory (0 = unknown, every
    // memory share is then 0).
    explicit SensorTopProc(snapshot_fn_t snapshot = loadProcMap,
                           uint32_t ticsPerSec = systemTicsPerSec(),
                           uint64_t totalMemoryBytes = systemMemoryBytes());
    ~SensorTopProc() override = default;

    static AbstractSensor* generate();

    // Clock ticks per second of the process CPU times.
    static uint32_t systemTicsPerSec();
    // Physical memory in bytes; 0 when it cannot be read.
    static uint64_t systemMemoryBytes();

    int32_t init() override;
    const std::vector<FieldSpecifier>* getMetricDataDef() const override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;
    int32_t shutdown() override;

private:
    // Ranks the processes of both snapshots into the record's report.
    void fillReport(uint64_t intervalMicros);
    // The snapshot just taken becomes the previous one.
    void rotate(const timeval& now);

    std::vector<FieldSpecifier> topMetricsDef;
    dataSet_t topMetricDataSet;
    topSensorData_t topMetricData;
    int status;
    int debug;
    procInfoMap_t m1;
    procInfoMap_t m2;
    procInfoMap_t* curMap;
    procInfoMap_t* lastMap;
    timeval lastTime;
    uint32_t ticsPerSec;
    float memoryScaling;
    snapshot_fn_t takeSnapshot;
    // Snapshots work while a sensor made by generate holds the process library.
    std::unique_ptr<ProcMapHold> libraryHold;
};

// Registers the top-process sensor only when the process-information library
// can be bound, so that a node without it runs without the sensor. The check
// does not keep the library loaded.
struct RegisterTopProcSensorGenerator {
    RegisterTopProcSensorGenerator(int sid, sensor_generator_t generator,
                                   int (*bindLibrary)() = probeProcMap);
};

#endif
