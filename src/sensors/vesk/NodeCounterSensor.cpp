#include "sensors/vesk/NodeCounterSensor.h"

#include <cstring>

NodeCounterSensor::Table NodeCounterSensor::withNodeHead(const std::vector<MetricsMetadata>& valueRows) {
    Table table;
    table.rows.assign(std::begin(kNodeHeadRows), std::end(kNodeHeadRows));
    table.rows.insert(table.rows.end(), valueRows.begin(), valueRows.end());
    table.rowsPerSensor = {static_cast<uint32_t>(table.rows.size())};
    return table;
}

NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request, const CounterTable& table,
                                     const char* slowPoll)
    : NodeCounterSensor(sid, request, withNodeHead(metricRows(table)), table, slowPoll) {}

NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request, Table rows,
                                     const CounterTable& table, const char* slowPoll)
    : VeskCounterSensor(sid, request, rows.rows, rows.rowsPerSensor), table(table), blocks(table), slowPoll(slowPoll) {
    uint32_t length = 0;
    for (const MetricsMetadata& row : rows.rows) length += row.metricLen;
    record.assign(length, 0);
    dataSet = {1, length, record.data()};
}

NodeCounterSensor::~NodeCounterSensor() = default;

int32_t NodeCounterSensor::init() {
    const int32_t status = VeskCounterSensor::init();
    fillNodeRecordHead(record.data(), nodeName, nodeID, getName(), sensorID);
    return status;
}

const dataSet_t* NodeCounterSensor::getMetricData() {
    const auto start = now();
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    dataSet.numSets = 0;
    if (pollCounters(poll, ladder)) {
        unsigned char* values = record.data() + sizeof(VeskNodeHdr);
        std::memset(values, 0, record.size() - sizeof(VeskNodeHdr));
        fillValues(*poll.response->getRecordList(), values);
        dataSet.numSets = 1;
    }
    poll.response.reset();
    if (slowPoll != nullptr) warnIfSlow(start, slowPoll);
    ladder.endPoll();
    return &dataSet;
}

void NodeCounterSensor::fillValues(const RecordList_t& records, unsigned char* values) {
    fillCounterValues(table, records.front(), values, logger());
    blocks.fillAll(records.front(), values, logger());
}
