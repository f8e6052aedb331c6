/*
 * Lets tests script what a sensor's poll returns. Construction fixes the record length of each
 * virtual sensor from its slice of the table; setRecords supplies the bytes, and a poll derives
 * the record counts from the two. In blocking mode the polling thread and the test meet through
 * one mutex and condition variable: the test waits until the poll is blocked, then releases it.
 */
#include "support/fake/FakeSensor.h"

#include <pthread.h>

#include <chrono>

#include "util/PollStop.h"

namespace {
// A blocked poll gives up after this long, so a broken test cannot hang.
constexpr std::chrono::seconds kMaxBlock(10);
}  // namespace

std::vector<MetricsMetadata> FakeSensor::defaultTable() {
    return {
        {"node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER},
        {"sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER},
        {"metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY},
        {"fake_value", 20001, DT_UINT_64, 8, SEMTYPE_QUANTITY},
    };
}

uint32_t FakeSensor::recordLength(const std::vector<MetricsMetadata>& table, size_t first,
                                  size_t count) {
    uint32_t len = 0;
    // A slice running past the table's end is summed only as far as rows exist.
    for (size_t i = first; i < first + count && i < table.size(); ++i) len += table[i].metricLen;
    return len;
}

FakeSensor::FakeSensor(SensorID::SensorID sid, const std::vector<MetricsMetadata>& table,
                       const std::vector<uint32_t>& perVirtSensorRows, uint64_t pollPeriod)
    : AbstractSensor(sid, table.data(), static_cast<uint32_t>(table.size()),
                     perVirtSensorRows.data(), static_cast<uint32_t>(perVirtSensorRows.size()),
                     pollPeriod),
      rows(table),
      rowsPerVirtSensor(perVirtSensorRows),
      records(perVirtSensorRows.size()),
      sets(perVirtSensorRows.size()) {
    size_t first = 0;
    for (size_t v = 0; v < sets.size(); ++v) {
        // Only the length is fixed here; each poll that returns sets fills in numSets and data.
        // first walks the table, so row counts {2, 2} take rows 0-1 and 2-3.
        sets[v] = {0, recordLength(rows, first, rowsPerVirtSensor[v]), nullptr};
        first += rowsPerVirtSensor[v];
    }
}

FakeSensor::FakeSensor(SensorID::SensorID sid) : FakeSensor(sid, defaultTable(), {4}) {}

FakeSensor::~FakeSensor() { releasePoll(); }

int32_t FakeSensor::init() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    {
        std::lock_guard<std::mutex> lock(mutex);
        threadNameAtInit = name;
    }
    ++initCalls;
    return initResult;
}

const std::string& FakeSensor::getName() const {
    return nameOverride.empty() ? AbstractSensor::getName() : nameOverride;
}

std::string FakeSensor::initThreadName() const {
    std::lock_guard<std::mutex> lock(mutex);
    return threadNameAtInit;
}

void FakeSensor::setRecords(uint32_t virtSensor, const std::vector<uint8_t>& bytes) {
    if (virtSensor >= records.size()) return;
    records[virtSensor] = bytes;
}

const dataSet_t* FakeSensor::getMetricData() {
    ++pollCalls;
    PollMode mode = pollMode;
    if (mode == PollMode::Null) return nullptr;
    if (mode == PollMode::Cut) PollStop::cut();
    if (mode == PollMode::Block) {
        std::unique_lock<std::mutex> lock(mutex);
        pollWaiting = true;
        changed.notify_all();
        // A release given before the poll began is remembered, so this returns at once; after a
        // timeout the poll goes on and returns its data as well.
        changed.wait_for(lock, kMaxBlock, [this] { return pollReleased; });
        pollWaiting = false;
        // The release is used up, so the next blocking poll needs one of its own.
        pollReleased = false;
    }
    for (size_t v = 0; v < sets.size(); ++v) {
        const uint32_t len = sets[v].setLength;
        // Whole records only: 250 bytes at length 120 give 2. A zero length is checked first to
        // avoid dividing by it.
        sets[v].numSets = mode == PollMode::Empty || len == 0
                              ? 0
                              : static_cast<uint32_t>(records[v].size() / len);
        // Points into records, so the returned set is valid only until setRecords replaces those
        // bytes.
        sets[v].data = records[v].empty() ? nullptr : records[v].data();
    }
    return sets.data();
}

int32_t FakeSensor::shutdown() {
    ++shutdownCalls;
    return shutdownResult;
}

bool FakeSensor::waitUntilPollBlocked(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pollWaiting; });
}

void FakeSensor::releasePoll() {
    std::lock_guard<std::mutex> lock(mutex);
    pollReleased = true;
    changed.notify_all();
}
