#include "sensors/vesk/SensorVeskNodeBase.h"

#include <cstring>

#include "sensors/SourceLadder.h"
#include "sensors/vesk/CounterQuery.h"

SensorVeskNodeBase::Table SensorVeskNodeBase::withNodeHead(const std::vector<MetricsMetadata>& valueRows) {
    Table table;
    table.rows.assign(std::begin(kNodeHeadRows), std::end(kNodeHeadRows));
    table.rows.insert(table.rows.end(), valueRows.begin(), valueRows.end());
    table.count = static_cast<uint32_t>(table.rows.size());
    return table;
}

SensorVeskNodeBase::SensorVeskNodeBase(SensorID::SensorID sid, const char* request,
                                       const std::vector<MetricsMetadata>& valueRows)
    : SensorVeskNodeBase(sid, request, withNodeHead(valueRows)) {}

SensorVeskNodeBase::SensorVeskNodeBase(SensorID::SensorID sid, const char* request, Table table)
    : CounterSensor(sid, table.rows.data(), table.count, &table.count, 1, 1000000), request(request) {
    uint32_t length = 0;
    for (const MetricsMetadata& row : table.rows) length += row.metricLen;
    record.assign(length, 0);
    dataSet = {1, length, record.data()};
}

SensorVeskNodeBase::~SensorVeskNodeBase() = default;

int32_t SensorVeskNodeBase::init() {
    nodeID = getNodeID(nodeName, MAX_NODE_NAME_LEN);
    fillNodeRecordHead(record.data(), nodeName, nodeID, getName(), sensorID);
    return counters.acquire() ? 0 : -1;
}

const dataSet_t* SensorVeskNodeBase::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll = counters.query(request, *log);
    dataSet.numSets = 0;
    if (judgeCounterPoll(poll, ladder, *log)) {
        std::memset(record.data() + sizeof(VeskNodeHdr), 0, record.size() - sizeof(VeskNodeHdr));
        fillInMetrics(poll.response->getRecordList());
        dataSet.numSets = 1;
    }
    ladder.endPoll();
    return &dataSet;
}
