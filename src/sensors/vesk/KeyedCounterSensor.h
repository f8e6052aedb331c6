#ifndef KELVO_SENSORS_VESK_KEYEDCOUNTERSENSOR_H
#define KELVO_SENSORS_VESK_KEYEDCOUNTERSENSOR_H

// A counter sensor that is a keyed layout: one record per reply record, its
// key strings from the record's main part, the cluster id chained over them
// and raised on a collision, then the values of the layout's counter table.

#include <cstdint>

#include "sensors/KeyChain.h"
#include "sensors/vesk/KeyedLayout.h"
#include "sensors/vesk/RecordArray.h"
#include "sensors/vesk/VeskCounterSensor.h"

class KeyedCounterSensor : public VeskCounterSensor {
public:
    ~KeyedCounterSensor() override;

    // One poll; never null. numSets: the reply's record count, 0 after a failure.
    const dataSet_t* getMetricData() override;
    // Gives the client back and frees the records.
    int32_t shutdown() override;

protected:
    KeyedCounterSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout);

    // Values that no table row can read (a block of them); record is zeroed
    // and its rows filled when this runs.
    virtual void fillExtraValues(const KavstatRecord& reply, unsigned char* record) {}

    const KeyedLayout layout;

private:
    void fillRecord(const KavstatRecord& reply, unsigned char* record);

    RecordBytes records;
    dataSet_t dataSet;
    ClusterIdClaims claims;
};

#endif
