#ifndef KELVO_SENSORS_VESK_SENSORVESKQUOTABASE_H
#define KELVO_SENSORS_VESK_SENSORVESKQUOTABASE_H

// Base of the quota sensors: one quota report per mounted file system of the
// local cluster (never remote ones), and one record of the sensor's column
// layout per report row. A sensor is its definition.

#include <cstdint>
#include <string>
#include <vector>

#include "sensors/CommandRowValues.h"
#include "sensors/RecordArray.h"
#include "sensors/vesk/VeskClusterSensor.h"

// A row without a key column is dropped without a message (its key fields
// name no warning); a value column the row lacks reads 0, and a value that
// is not a number drops the row.
struct QuotaDef {
    SensorID::SensorID id;
    const char* request;  // asked for as "<request>:<local file system name>"
    ColumnRecordDef record;
};

class SensorVeskQuotaBase : public VeskClusterSensor {
public:
    using quotaData_t = VeskCapParser::Record;

    explicit SensorVeskQuotaBase(const QuotaDef& def);

    const dataSet_t* getMetricData() override;

    // One quota value: a negative number counts as 0; false when the text
    // holds no number or one beyond the signed 64-bit range.
    bool convertStrU64NegativValToNull(const std::string& valStr, uint64_t& val);

protected:
    void releaseRecords() override;

private:
    // The rows of every mounted file system's report; false (the loss logged
    // once) when there is none at all.
    bool collectRows(std::vector<quotaData_t>& rows);
    void fillRecords(const std::vector<quotaData_t>& rows);
    bool fillValues(const quotaData_t& row, unsigned char* valuesStart);

    const QuotaDef& def;
    const uint32_t recordBytes;
    RecordArray<unsigned char> records;  // recordBytes per record
    dataSet_t metricDataSet;
};

#endif
