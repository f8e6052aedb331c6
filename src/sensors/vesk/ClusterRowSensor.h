#ifndef KELVO_SENSORS_VESK_CLUSTERROWSENSOR_H
#define KELVO_SENSORS_VESK_CLUSTERROWSENSOR_H

// A cluster-level sensor that is one listing command per mounted file system:
// every row the listing keeps gives one record of a column layout (the
// fileset and pool sensors). A sensor is its definition.

#include <cstdint>
#include <string>
#include <vector>

#include "sensors/CommandRowValues.h"
#include "sensors/RecordArray.h"
#include "sensors/vesk/VeskClusterSensor.h"

struct ClusterRowDef {
    using Row = VeskCapParser::Record;
    using Parse = void (VeskCapParser::*)(const VeskCapParser::Lines*, std::vector<Row>&, std::string&) const;
    enum class AskBy : uint8_t { LocalName, RemoteName };

    SensorID::SensorID id;
    const char* command;  // asked for as "<command>:<file system name>"
    AskBy askBy;
    Parse parse;
    // Keeps a row of the file system localName (and may name it in the row) or drops it.
    bool (*keepRow)(Row& row, const std::string& localName);
    ColumnRecordDef record;
};

class ClusterRowSensor : public VeskClusterSensor {
public:
    explicit ClusterRowSensor(const ClusterRowDef& def);

    const dataSet_t* getMetricData() override;

protected:
    void releaseRecords() override;

private:
    using Row = ClusterRowDef::Row;

    // The kept rows of every mounted file system; false when every listing failed.
    bool collectRows(std::vector<Row>& rows);
    void fillRecords(const std::vector<Row>& rows);

    const ClusterRowDef& def;
    const uint32_t recordBytes;
    const std::string noDataMessage;
    const std::string noResultsMessage;
    RecordArray<unsigned char> records;  // recordBytes per record
    dataSet_t metricDataSet;
};

#endif
