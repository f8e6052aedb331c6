#include "sensors/vesk/NodeCounterSensor.h"

#include <cstring>

namespace {

std::vector<std::vector<MetricsMetadata>> valueRowsOf(std::initializer_list<CounterTable> sets) {
    std::vector<std::vector<MetricsMetadata>> rows;
    for (const CounterTable& set : sets) rows.push_back(metricRows(set));
    return rows;
}

}  // namespace

NodeCounterSensor::Table NodeCounterSensor::withNodeHeads(
    const std::vector<std::vector<MetricsMetadata>>& valueRowsPerSet) {
    Table table;
    for (const std::vector<MetricsMetadata>& valueRows : valueRowsPerSet) {
        table.rows.insert(table.rows.end(), std::begin(kNodeHeadRows), std::end(kNodeHeadRows));
        table.rows.insert(table.rows.end(), valueRows.begin(), valueRows.end());
        table.rowsPerSensor.push_back(static_cast<uint32_t>(std::size(kNodeHeadRows) + valueRows.size()));
    }
    return table;
}

NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request, const CounterTable& table,
                                     const char* slowPoll)
    : NodeCounterSensor(sid, request, withNodeHeads({metricRows(table)}), table, slowPoll) {}

NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request,
                                     std::initializer_list<CounterTable> sets)
    : NodeCounterSensor(sid, request, withNodeHeads(valueRowsOf(sets)), *sets.begin(), nullptr) {}

NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request, Table rows,
                                     const CounterTable& table, const char* slowPoll)
    : VeskCounterSensor(sid, request, rows.rows, rows.rowsPerSensor), table(table), blocks(table), slowPoll(slowPoll) {
    setRecords.reserve(rows.rowsPerSensor.size());
    auto row = rows.rows.begin();
    for (uint32_t count : rows.rowsPerSensor) {
        uint32_t length = 0;
        for (uint32_t i = 0; i < count; ++i, ++row) length += row->metricLen;
        setRecords.emplace_back(length, 0);
        dataSets.push_back({0, length, setRecords.back().data()});
    }
}

NodeCounterSensor::~NodeCounterSensor() = default;

int32_t NodeCounterSensor::init() {
    const int32_t status = VeskCounterSensor::init();
    for (std::vector<unsigned char>& record : setRecords)
        fillNodeRecordHead(record.data(), nodeName, nodeID, getName(), sensorID);
    return status;
}

const dataSet_t* NodeCounterSensor::getMetricData() {
    const auto start = now();
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    for (dataSet_t& set : dataSets) set.numSets = 0;
    if (pollCounters(poll, ladder)) {
        for (std::vector<unsigned char>& record : setRecords)
            std::memset(record.data() + sizeof(VeskNodeHdr), 0, record.size() - sizeof(VeskNodeHdr));
        const std::vector<bool> sent = fillSets(*poll.response->getRecordList());
        for (std::size_t set = 0; set < dataSets.size() && set < sent.size(); ++set)
            dataSets[set].numSets = sent[set] ? 1 : 0;
    }
    poll.response.reset();
    if (slowPoll != nullptr) warnIfSlow(start, slowPoll);
    ladder.endPoll();
    return dataSets.data();
}

std::vector<bool> NodeCounterSensor::fillSets(const RecordList_t& records) {
    fillValues(records, valuesOf(0));
    return {true};
}

void NodeCounterSensor::fillValues(const RecordList_t& records, unsigned char* values) {
    fillCounterValues(table, records.front(), values, logger());
    blocks.fillAll(records.front(), values, logger());
}
