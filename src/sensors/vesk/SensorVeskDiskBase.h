#ifndef KELVO_SENSORS_VESK_SENSORVESKDISKBASE_H
#define KELVO_SENSORS_VESK_SENSORVESKDISKBASE_H

// Base of the counter sensors with one record per disk: one query per poll,
// the verdict with the request named in its messages, the record array's
// (re)allocation, the sixteen per-disk values of every record, the one-time
// note on the per-bucket fields and the slow-poll warning. The subclass owns
// the records and writes their keys.

#include <cstdint>
#include <string>
#include <vector>

#include "sensors/vesk/KavstatResponse.h"
#include "sensors/vesk/PerDiskValues.h"
#include "sensors/vesk/VeskCounterSensor.h"

class SensorVeskDiskBase : public VeskCounterSensor {
public:
    ~SensorVeskDiskBase() override;

    // One poll; never null. numSets 0: nothing to send this time.
    const dataSet_t* getMetricData() override;
    // Gives the client back and frees the records.
    int32_t shutdown() override;

protected:
    // rows: the whole metric table; rowsPerSensor: rows per virtual sensor;
    // recordLength: bytes of one record of the first virtual sensor.
    SensorVeskDiskBase(const std::vector<MetricsMetadata>& rows, const std::vector<uint32_t>& rowsPerSensor,
                       SensorID::SensorID sid, const char* request, uint32_t recordLength);

    // Room for count records of recordLength bytes; called when none are held.
    virtual void* allocateDiskMetricData(uint32_t count) = 0;
    // Frees the records; also when none are held.
    virtual void freeDiskMetricData() = 0;
    // Once per poll, before the first fillInKeys.
    virtual void startNewRecordSet() = 0;
    // Writes the head (names, keys, metric key) of record index from the reply
    // record; false drops the whole poll. The record is zero on entry.
    virtual bool fillInKeys(uint32_t index, RecordListIterator_t& record) = 0;
    // Where the sixteen values of record index go.
    virtual VeskPerDiskData* getDiskMetricPtr(uint32_t index) = 0;

private:
    void reportDiskFailure(const CounterPoll& poll, SourceLadder& ladder);

    dataSet_t veskDiskMetricDataSet;
    void* veskDiskMetricData = nullptr;
    uint32_t allocatedSets = 0;
    bool kavstatPerBucketFieldChecked = false;
};

#endif
