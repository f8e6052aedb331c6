#include "sensors/vesk/KeyedCounterSensor.h"

KeyedCounterSensor::KeyedCounterSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout)
    : VeskCounterSensor(sid, request, metricRows(layout), {metricRowCount(layout)}),
      layout(layout),
      dataSet{0, recordSize(layout), nullptr} {}

KeyedCounterSensor::~KeyedCounterSensor() = default;

const dataSet_t* KeyedCounterSensor::getMetricData() {
    SourceLadder ladder(sourceOK, sourcePrevOK);
    dataSet.numSets = 0;
    CounterPoll poll;
    if (!pollCounters(poll, ladder)) {
        ladder.endPoll();
        return &dataSet;
    }
    const RecordList_t& replies = *poll.response->getRecordList();
    const uint32_t count = static_cast<uint32_t>(replies.size());
    const uint32_t length = recordSize(layout);
    unsigned char* bytes = records.prepare(count * length);
    claims.clear();
    for (uint32_t i = 0; i < count; ++i) fillRecord(replies[i], bytes + static_cast<std::size_t>(i) * length);
    dataSet.numSets = count;
    dataSet.data = bytes;
    ladder.endPoll();
    return &dataSet;
}

void KeyedCounterSensor::fillRecord(const KavstatRecord& reply, unsigned char* record) {
    fillNameHead(record, nodeName, getName());
    const KeyChain chain = fillReplyKeys(layout, reply, record, logger());
    const uint32_t clusterID = claims.claim(chain.value(), [&] {
        logger().logError("Hash collision in sensor %s while computing metric key for: %s", getName().c_str(),
                          keyTexts(layout, record).c_str());
    });
    putMetricKey(layout, record, makeMetricKey(nodeID, clusterID, sensorID));
    fillCounterValues(layout.values, reply, record + valuesOffset(layout), logger());
    fillExtraValues(reply, record);
}

int32_t KeyedCounterSensor::shutdown() {
    VeskCounterSensor::shutdown();
    records.release();
    dataSet.numSets = 0;
    dataSet.data = nullptr;
    return 0;
}
