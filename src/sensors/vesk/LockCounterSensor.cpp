/*
 * Builds one record per accepted lock item of a reply. appendItem assembles each item in a scratch
 * buffer, and getMetricData copies it into the growing array only once it is complete, so a
 * rejected item leaves no partial record behind. The data set is filled in after the last copy.
 */
#include "sensors/vesk/LockCounterSensor.h"

#include <algorithm>
#include <cstring>

#include "sensors/KeyedRecord.h"
#include "sensors/RecordWriter.h"

LockCounterSensor::LockCounterSensor(SensorID::SensorID sid, const LockKind& kind, const KeyedLayout& layout)
    : VeskCounterSensor(sid, kind.request, metricRows(layout), {metricRowCount(layout)}),
      kind(kind),
      layout(layout) {}

LockCounterSensor::~LockCounterSensor() = default;

const dataSet_t* LockCounterSensor::getMetricData() {
    dataSet = {0, 0, nullptr};
    records.clear();
    SourceLadder ladder(sourceOK, sourcePrevOK);
    CounterPoll poll;
    uint32_t count = 0;
    const bool polled = pollCounters(poll, ladder);
    if (polled) {
        const RecordList_t& replies = *poll.response->getRecordList();
        std::vector<unsigned char> scratch(recordSize(layout));
        // The first record carries the return code, not an item.
        for (std::size_t i = 1; i < replies.size(); ++i) {
            // With four replies of which one item is refused, the loop visits 1 to 3 and count
            // ends at 2.
            if (!appendItem(replies[i], scratch)) continue;
            std::copy(scratch.begin(), scratch.end(), records.extend(scratch.size()));
            ++count;
        }
    }
    records.settle();
    // The address is taken after the last extend and settle. A good poll without accepted items
    // still carries the record length, unlike a failed one.
    if (polled) dataSet = {count, recordSize(layout), records.data()};
    ladder.endPoll();
    return &dataSet;
}

bool LockCounterSensor::appendItem(const KavstatRecord& item, std::vector<unsigned char>& scratch) {
    const char* operation = item.getStrMain("_op_", logger());
    if (operation == nullptr) {
        logger().logWarning("Could not read %s \"%s\" from kavstat response", kind.noun, "_op_");
        return false;
    }
    // Tested before the name is read, so items of other operations cause no warning about a
    // missing name.
    if (!kind.accepts(operation)) return false;
    // The buffer is shared by all items of the poll and may hold one abandoned halfway.
    std::fill(scratch.begin(), scratch.end(), 0);
    unsigned char* record = scratch.data();
    const char* name = item.getStrMain("_nm_", logger());
    if (name == nullptr) {
        logger().logWarning("Could not read %s \"%s\" from kavstat response", kind.noun, "_nm_");
        return false;
    }
    // One field, no collision check: two items of one name share their key.
    fillKeyedRecordHead(layout, record, name, nodeName, nodeID, getName(), sensorID);
    for (std::size_t row = 0; row < layout.values.count; ++row) {
        const CounterRow& value = layout.values.rows[row];
        // One unreadable value rejects the whole item, including the values already written.
        if (!readCounterValue(item, value.source, value.type, record + rowOffset(layout, row), logger())) {
            logger().logError("Bad response received for %s sensor, skipping.", getName().c_str());
            return false;
        }
    }
    return true;
}
