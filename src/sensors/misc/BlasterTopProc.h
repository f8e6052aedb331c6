#ifndef KELVO_SENSORS_MISC_BLASTERTOPPROC_H
#define KELVO_SENSORS_MISC_BLASTERTOPPROC_H

#include <cstdint>
#include <memory>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/TopProcRanking.h"
#include "sensors/misc/waveforms.h"

// Synthetic top-process reports for collectors: nine made-up processes whose
// CPU shares follow sine, rectangular and random-walk waveforms, ranked into
// one report per poll like the real top-process sensor's. Stops producing
// after the limit of KELVO_BLASTER_MAXCOUNTER polls.
class BlasterTopProc : public AbstractSensor {
public:
    static constexpr uint32_t PROCESSES = 9;

    // maxCounterText: the limit's text (null = unset, no limit).
    explicit BlasterTopProc(const char* maxCounterText);
    ~BlasterTopProc() override = default;

    int32_t init() override;
    const std::vector<FieldSpecifier>* getMetricDataDef() const override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;
    int32_t shutdown() override;

private:
    const std::vector<FieldSpecifier> topMetricsDef;
    dataSet_t blastMetricDataSet;
    topSensorData_t blastNetByteOrder;
    std::vector<IPFIXTopProcType> processes;  // host byte order
    std::vector<std::unique_ptr<wave_generator>> generators;  // one per process
    uint64_t counter;
    uint64_t maxCounter;
};

#endif
