#ifndef KELVO_SENSORS_GENERICRECORDS_H
#define KELVO_SENSORS_GENERICRECORDS_H

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "sensors/GenericParser.h"
#include "sensors/RecordArray.h"

class Logger;

// The records of a generic sensor: the layout its metric table gives (key
// elements, the metric key, then the values, end to end) and the filling of
// one record per parsed reply record. Record problems are logged once, then
// not again until a poll is free of them.
class GenericRecords {
public:
    // Who the records belong to: the daemon's node name stands in for a node
    // key of "-", the configured sensor name for a sensor key of "-".
    struct Owner {
        std::string nodeName;
        std::string sensorName;
        uint16_t sensorID;
    };

    explicit GenericRecords(const std::vector<MetricsMetadata>& table);

    uint32_t recordLength() const { return metricDataSet.setLength; }
    size_t keyRowCount() const { return metricKeyPos; }

    // One record per reply record, in reply order; records without every key
    // element are skipped. Never null; valid until the next call.
    const dataSet_t* fill(const GenericParser::RecordList& records, const Owner& owner, Logger& log);
    // A poll without records.
    const dataSet_t* none();
    // Frees the record buffer (the sensor's shutdown).
    void release();

private:
    struct metricInfo {
        std::string name;
        uint32_t type;
        uint32_t len;
    };
    class Poll;

    dataSet_t metricDataSet;
    RecordArray<uint8_t> metricData;  // the records of the last poll
    std::map<std::string, uint32_t> posMap;  // metric name -> offset; the first row of a name wins
    std::vector<metricInfo> metrics;
    size_t metricKeyPos = 0;
    std::vector<size_t> firstKeyRow;  // per key row: the first row of its name
    bool dataPrevReadOK = true;
};

// Converts a value text by a value row's type into `field` (big-endian, the
// row's width). False when the text is no number of the type, or a scaled
// value lies outside the integer range it is stored in. Types without a
// conversion write nothing and succeed; `failWord` names the C type for the
// warning ("uint32_t", "uint64_t" or "double").
bool convertGenericValue(uint32_t type, uint32_t len, std::string_view text, uint8_t* field,
                         const char*& failWord);

#endif
