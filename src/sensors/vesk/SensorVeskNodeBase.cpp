/*
 * Builds one record for the whole node and refills it in place on each poll. The constructor joins
 * the node head rows to the subclass's rows and sizes the buffer from their widths; init then
 * writes the head once. Each poll clears and refills only the part behind the head, through the
 * subclass's fillInMetrics, so init has to come first. The returned data set belongs to the sensor
 * and is overwritten by the next poll.
 */
#include "sensors/vesk/SensorVeskNodeBase.h"

#include <cstring>


SensorVeskNodeBase::Table SensorVeskNodeBase::withNodeHead(const std::vector<MetricsMetadata>& valueRows) {
    Table table;
    table.rows.assign(std::begin(kNodeHeadRows), std::end(kNodeHeadRows));
    table.rows.insert(table.rows.end(), valueRows.begin(), valueRows.end());
    table.rowsPerSensor = {static_cast<uint32_t>(table.rows.size())};
    return table;
}

SensorVeskNodeBase::SensorVeskNodeBase(SensorID::SensorID sid, const char* request,
                                       const std::vector<MetricsMetadata>& valueRows)
    : SensorVeskNodeBase(sid, request, withNodeHead(valueRows)) {}

SensorVeskNodeBase::SensorVeskNodeBase(SensorID::SensorID sid, const char* request, Table table)
    : VeskCounterSensor(sid, request, table.rows, table.rowsPerSensor) {
    uint32_t length = 0;
    for (const MetricsMetadata& row : table.rows) length += row.metricLen;
    record.assign(length, 0);
    // The data set keeps a raw pointer into the buffer, so record must not be resized after this.
    dataSet = {1, length, record.data()};
}

SensorVeskNodeBase::~SensorVeskNodeBase() = default;

int32_t SensorVeskNodeBase::init() {
    const int32_t status = VeskCounterSensor::init();
    fillNodeRecordHead(record.data(), nodeName, nodeID, getName(), sensorID);
    return status;
}

const dataSet_t* SensorVeskNodeBase::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    dataSet.numSets = 0;
    if (pollCounters(poll, ladder)) {
        // Clearing first keeps a value that this reply lacks from repeating the last poll's
        // figure. The head is skipped because only init writes it.
        std::memset(record.data() + sizeof(VeskNodeHdr), 0, record.size() - sizeof(VeskNodeHdr));
        fillInMetrics(poll.response->getRecordList());
        dataSet.numSets = 1;
    }
    ladder.endPoll();
    return &dataSet;
}
