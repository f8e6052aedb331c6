#ifndef KELVO_SENSORS_MISC_BLASTER_H
#define KELVO_SENSORS_MISC_BLASTER_H

#include <cstdint>

#include "ipfix/MetricKey.h"
#include "sensors/AbstractSensor.h"
#include "sensors/misc/BlasterSequence.h"

// One blaster record as sent: values big-endian, the key in host byte order.
struct BlastData {
    char nodeName[64];
    char sensorName[36];
    char blastID[8];  // "B0000" to "B0019"
    MetricKey metricKey;
    uint8_t a0;
    uint8_t a1;
    uint16_t a2;
    uint32_t a3;
    uint64_t a4;
    uint64_t a5;
    uint32_t a6;
    uint32_t a7;  // IEEE 754 single, big-endian
    uint32_t a8;
    uint32_t a9;
};
static_assert(sizeof(BlastData) == 160, "blaster record is 160 bytes");

// Synthetic load for collectors: 20 records whose values change by fixed
// rules at every poll, half of them driven by a small deterministic sequence.
// Stops producing after the limit of KELVO_BLASTER_MAXCOUNTER polls.
class Blaster : public AbstractSensor {
public:
    static constexpr uint32_t RECORDS = 20;

    // maxCounterText: the limit's text (null = unset, no limit).
    explicit Blaster(const char* maxCounterText);
    ~Blaster() override = default;

    // Reads the limit from the environment.
    static AbstractSensor* generate();
    // The process-wide sequence every Blaster draws from starts over (tests).
    static void restartSequence();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;
    int32_t shutdown() override;

private:
    dataSet_t blastMetricDataSet;
    BlastValues blastMetricData[RECORDS];
    BlastData blastNetByteOrder[RECORDS];
    uint64_t counter;
    uint64_t maxCounter;
};

#endif
