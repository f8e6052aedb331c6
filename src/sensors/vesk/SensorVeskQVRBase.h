#ifndef KELVO_SENSORS_VESK_SENSORVESKQVRBASE_H
#define KELVO_SENSORS_VESK_SENSORVESKQVRBASE_H

// Base of the wide-area caching counter sensors: one query per poll, the
// verdict, the record array's (re)allocation and the caching values of every
// accepted record; a record whose keys the subclass rejects is left out and
// the poll goes on. Every poll, failed ones too, is timed.

#include <cstdint>
#include <vector>

#include "sensors/vesk/KavstatResponse.h"
#include "sensors/vesk/VeskCounterSensor.h"

constexpr uint32_t kQvrOperationCount = 24;
constexpr uint32_t kQvrOperationValues = 5;  // queued, inflight, complete, errors, filter

// The caching values of one record, every number big-endian; the times are
// fixed-point microseconds. Operations in the order of qvrOperationNames().
struct VeskQVRDataSet {
    uint64_t bytesReadCacheMiss;
    uint64_t bytesWrittenCacheUpd;
    uint64_t opsExpired;
    uint64_t opsForced;
    uint64_t opsSync;
    uint64_t opsRevoked;
    uint64_t bytesPending;
    uint64_t totNumOps;
    uint64_t gwQueueShortestWait;
    uint64_t gwQueueLongestWait;
    uint64_t gwQueueAvgWait;
    uint64_t totReadTime;
    uint64_t totWriteTime;
    uint64_t totConnEsta;
    uint32_t totConnBroken;
    uint32_t totFilesetExpired;
    uint64_t queueUsedMemory;
    uint64_t numQueuedMsgs;
    uint64_t operations[kQvrOperationCount][kQvrOperationValues];
};
static_assert(sizeof(VeskQVRDataSet) == 1096, "caching values are 1096 bytes");

// "lookup", "getattr", ... "write": the operation names, in record order.
const char* const* qvrOperationNames();

// Fills the values at dst (1096 bytes, any alignment) from the reply record's
// main part; a missing value, or an operation with fewer than five values, is 0.
void fillQVRValues(const KavstatRecord& record, unsigned char* dst, Logger& log);

class SensorVeskQVRBase : public VeskCounterSensor {
public:
    ~SensorVeskQVRBase() override;

    // One poll; never null. numSets: the records accepted by fillInKeys.
    const dataSet_t* getMetricData() override;
    // Gives the client back and frees the records.
    int32_t shutdown() override;

protected:
    SensorVeskQVRBase(const std::vector<MetricsMetadata>& rows, const std::vector<uint32_t>& rowsPerSensor,
                      SensorID::SensorID sid, const char* request, uint32_t recordLength);

    // Room for count records of recordLength bytes; called when none are held.
    virtual void* allocateQVRMetricData(uint32_t count) = 0;
    // Frees the records; also when none are held.
    virtual void freeQVRMetricData() = 0;
    // Once per poll, before the first fillInKeys.
    virtual void startNewRecordSet() = 0;
    // Writes the head of record index (the next free slot, zero on entry);
    // false skips only that reply record.
    virtual bool fillInKeys(uint32_t index, RecordListIterator_t& record) = 0;
    // Where the caching values of record index go.
    virtual VeskQVRDataSet* getQVRMetricPtr(uint32_t index) = 0;

private:
    void fillRecords(const RecordList_t& records);

    dataSet_t veskQVRMetricDataSet;
    void* veskQVRMetricData = nullptr;
    uint32_t allocatedSets = 0;
};

#endif
