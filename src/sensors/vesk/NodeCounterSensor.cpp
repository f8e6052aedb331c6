/*
 * Sends counters that belong to the node as a whole, at most one record per data set. The
 * constructor sizes one buffer per set and points the data sets at them, init writes the node
 * heads, and each poll refills what lies behind the heads. fillSets decides which sets are sent.
 * The buffers live as long as the sensor, so the returned pointers stay the same from poll to
 * poll.
 */
#include "sensors/vesk/NodeCounterSensor.h"

#include <cstring>

namespace {

// Each set is a record of the node alone: a keyed record without key fields.
MetricTables nodeTablesOf(std::initializer_list<CounterTable> sets) {
    MetricTables tables;
    for (const CounterTable& set : sets) {
        const std::vector<MetricsMetadata> rows = metricRows(KeyedRecordLayout<ValueSource>(set));
        tables.rows.insert(tables.rows.end(), rows.begin(), rows.end());
        tables.setSizes.push_back(static_cast<uint32_t>(rows.size()));
    }
    return tables;
}

}  // namespace

NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request, const CounterTable& table,
                                     const char* slowPoll)
    : NodeCounterSensor(sid, request, nodeTablesOf({table}), table, slowPoll) {}

// The list must not be empty: its first table becomes the one fillValues reads. Values of the
// other sets have to come from an override of fillSets.
NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request,
                                     std::initializer_list<CounterTable> sets)
    : NodeCounterSensor(sid, request, nodeTablesOf(sets), *sets.begin(), nullptr) {}

NodeCounterSensor::NodeCounterSensor(SensorID::SensorID sid, const char* request, const MetricTables& tables,
                                     const CounterTable& table, const char* slowPoll)
    : VeskCounterSensor(sid, request, tables), table(table), blocks(table), slowPoll(slowPoll) {
    setRecords.reserve(tables.setSizes.size());
    auto row = tables.rows.begin();
    for (uint32_t count : tables.setSizes) {
        uint32_t length = 0;
        // row runs on across the sets: with sizes 3 and 2, the first record's length sums rows 0
        // to 2 and the second's rows 3 and 4.
        for (uint32_t i = 0; i < count; ++i, ++row) length += row->metricLen;
        setRecords.emplace_back(length, 0);
        // Keeps a raw pointer into the buffer, so no record may be resized afterwards.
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
        // Clears only what follows the head, which init wrote once and no poll restores. A counter
        // absent from this reply then reads zero instead of its last value.
        for (std::vector<unsigned char>& record : setRecords)
            std::memset(record.data() + sizeof(VeskNodeHdr), 0, record.size() - sizeof(VeskNodeHdr));
        const std::vector<bool> sent = fillSets(*poll.response->getRecordList());
        // Sets beyond the end of the returned list stay at 0, so a short list is allowed.
        for (std::size_t set = 0; set < dataSets.size() && set < sent.size(); ++set)
            dataSets[set].numSets = sent[set] ? 1 : 0;
    }
    // Freed before the time is checked, so releasing a large reply counts towards the slow poll.
    poll.response.reset();
    if (slowPoll != nullptr) warnIfSlow(start, slowPoll);
    ladder.endPoll();
    return dataSets.data();
}

std::vector<bool> NodeCounterSensor::fillSets(const RecordList_t& records) {
    fillValues(records, valuesOf(0));
    // Marks the first set alone as sent.
    return {true};
}

void NodeCounterSensor::fillValues(const RecordList_t& records, unsigned char* values) {
    // Reads the first reply record only; records must not be empty.
    fillCounterValues(table, records.front(), values, logger());
    blocks.fillAll(records.front(), values, logger());
}
