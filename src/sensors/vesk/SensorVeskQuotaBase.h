#ifndef KELVO_SENSORS_VESK_SENSORVESKQUOTABASE_H
#define KELVO_SENSORS_VESK_SENSORVESKQUOTABASE_H

#include <cstdint>
#include <string>

#include "sensors/vesk/VeskClusterSensor.h"

// The eight quota values of a record, big-endian, in wire order.
struct VeskBlkFileQuota {
    uint64_t blockUsage;
    uint64_t blockQuota;
    uint64_t blockLimit;
    uint64_t blockInDoubt;
    uint64_t filesUsage;
    uint64_t filesQuota;
    uint64_t filesLimit;
    uint64_t filesInDoubt;
};
static_assert(sizeof(VeskBlkFileQuota) == 64, "quota values are eight 64-bit fields");

// Base of the quota sensors: polls one quota report per mounted file system of
// the local cluster (never remote ones) and writes the values of every row;
// the subclass lays out and keys the records.
class SensorVeskQuotaBase : public VeskClusterSensor {
public:
    using quotaData_t = VeskCapParser::Record;

    SensorVeskQuotaBase(const metaMetricsData_t* metaDef, uint32_t rows, const uint32_t* perSensorSizes,
                        uint32_t virtSensors, SensorID::SensorID sid, const char* requestWord,
                        uint32_t recordLength);

    const dataSet_t* getMetricData() override;

    // One quota value: a negative number counts as 0; false when the text
    // holds no number or one beyond the signed 64-bit range.
    bool convertStrU64NegativValToNull(const std::string& valStr, uint64_t& val);

protected:
    // Called once per poll with rows, before the first fillInKeys.
    virtual void startNewRecordSet() = 0;
    // Writes the key part of record index; false drops the row.
    virtual bool fillInKeys(uint32_t index, const quotaData_t& row) = 0;
    virtual void* allocateQuotaMetricData(uint32_t n) = 0;
    virtual void freeQuotaMetricData() = 0;
    virtual VeskBlkFileQuota* getQuotaMetricPtr(uint32_t index) = 0;

    void releaseRecords() override;

    const std::string KAV_CMD;

private:
    bool fillValues(const quotaData_t& row, VeskBlkFileQuota& values);

    dataSet_t veskQuotaMetricDataSet;
    void* veskQuotaMetricData = nullptr;
    uint32_t allocatedSets = 0;
};

#endif
