#ifndef KELVO_TESTS_FAKE_FAKESENSOR_H
#define KELVO_TESTS_FAKE_FAKESENSOR_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sensors/AbstractSensor.h"

// A sensor whose metric table, virtual sensors, records and results are set
// by the test. Its poll returns the given records, an empty set, null, or
// blocks until the test releases it (at most a few seconds); or returns its
// records after the daemon's stop refused one of its commands (Cut).
class FakeSensor : public AbstractSensor {
public:
    enum class PollMode { Data, Empty, Null, Block, Cut };

    // Rows in host order, grouped by virtual sensor; perVirtSensorRows sums to the row count.
    FakeSensor(SensorID::SensorID sid, const std::vector<MetricsMetadata>& table,
               const std::vector<uint32_t>& perVirtSensorRows, uint64_t pollPeriod = 1000000);
    // One virtual sensor with defaultTable().
    explicit FakeSensor(SensorID::SensorID sid = SensorID::TestSensor1);
    ~FakeSensor() override;

    // node name (64), sensor name (36), metric key (12), one u64 value: 120-byte records.
    static std::vector<MetricsMetadata> defaultTable();
    // Record length of a table slice: the sum of its field lengths.
    static uint32_t recordLength(const std::vector<MetricsMetadata>& rows, size_t first, size_t count);

    int32_t init() override;
    const std::string& getName() const override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override { return statusCode.load(); }
    int32_t shutdown() override;

    // Records of one virtual sensor, concatenated; their count is
    // bytes.size() / that virtual sensor's record length.
    void setRecords(uint32_t virtSensor, const std::vector<uint8_t>& bytes);
    void setInitResult(int32_t rc) { initResult = rc; }
    void setStatusCode(int32_t rc) { statusCode = rc; }
    void setShutdownResult(int32_t rc) { shutdownResult = rc; }
    void setPollMode(PollMode mode) { pollMode = mode; }
    // Name returned by getName instead of the table's (as generic sensors do).
    void setNameOverride(const std::string& name) { nameOverride = name; }

    // Blocks until a poll is waiting in PollMode::Block; false after timeoutMs.
    bool waitUntilPollBlocked(int timeoutMs = 5000);
    // Lets a blocked poll return its data.
    void releasePoll();

    // Calls seen so far.
    std::atomic<int> initCalls{0};
    std::atomic<int> pollCalls{0};
    std::atomic<int> shutdownCalls{0};
    // Name of the thread that called init (as the system reports it).
    std::string initThreadName() const;

    using AbstractSensor::firstRun;
    using AbstractSensor::sourceOK;
    using AbstractSensor::sourcePrevOK;
    using AbstractSensor::filter;
    using AbstractSensor::metaData;
    using AbstractSensor::metricsDef;

private:
    std::vector<MetricsMetadata> rows;
    std::vector<uint32_t> rowsPerVirtSensor;
    std::vector<std::vector<uint8_t>> records;
    std::vector<dataSet_t> sets;
    std::atomic<int32_t> initResult{0};
    std::atomic<int32_t> statusCode{0};
    std::atomic<int32_t> shutdownResult{0};
    std::atomic<PollMode> pollMode{PollMode::Data};
    std::string nameOverride;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool pollWaiting = false;
    bool pollReleased = false;
    std::string threadNameAtInit;
};

#endif
