#ifndef KELVO_SENSORS_VESK_LOCKCOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_LOCKCOUNTERSENSOR_H

// A lock statistics sensor (mutexes, condition variables): one record per
// item of the reply whose operation the sensor accepts, keyed by the item's
// name alone. Items that lack a key are skipped with a message each time.

#include <cstdint>
#include <vector>

#include "sensors/RecordArray.h"
#include "sensors/vesk/KeyedLayout.h"
#include "sensors/vesk/VeskCounterSensor.h"

struct LockKind {
    const char* request;
    const char* noun;           // "mutex" or "condvar", in the missing-key warning
    bool (*accepts)(const char* operation);
};

class LockCounterSensor : public VeskCounterSensor {
public:
    ~LockCounterSensor() override;
    // One poll; never null. Failed polls send {0, 0, null}.
    const dataSet_t* getMetricData() override;

protected:
    // layout: one key field (the name, not read by the table) and the values.
    LockCounterSensor(SensorID::SensorID sid, const LockKind& kind, const KeyedLayout& layout);

private:
    bool appendItem(const KavstatRecord& item, std::vector<unsigned char>& scratch);

    const LockKind kind;
    const KeyedLayout layout;
    RecordArray<unsigned char> records;  // the poll's records
    dataSet_t dataSet{0, 0, nullptr};
};

#endif
