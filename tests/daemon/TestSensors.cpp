// Sensors linked into a test build of quorind for the stop tests: one whose
// poll never returns (the daemon must still stop in bounded time), and one
// whose poll takes a second, so that a stop can be sent while a poll is out;
// it announces each poll on standard output for the test to time the stop by.
#include <unistd.h>

#include <cstdio>

#include "sensors/AbstractSensor.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"

namespace {

const MetricsMetadata testMetas[] = {
    {"node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY},
    {"value", 1001, DT_UINT_64, 8, SEMTYPE_QUANTITY},
};
const uint32_t testRows[] = {4};

class HangingSensor : public AbstractSensor {
public:
    HangingSensor() : AbstractSensor(SensorID::TestSensor1, testMetas, 4, testRows, 1, 1000000) {}
    static AbstractSensor* generate() { return new HangingSensor(); }

    int32_t init() override { return 0; }
    const dataSet_t* getMetricData() override {
        for (;;) pause();
    }
    int32_t getStatus() const override { return 0; }
    int32_t shutdown() override { return 0; }
};

struct SlowRecord {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    MetricKey key;
    uint64_t value;
};
static_assert(sizeof(SlowRecord) == MAX_NODE_NAME_LEN + MAX_SENSOR_NAME_LEN + METRIC_KEY_LEN + 8, "wire layout");

class SlowSensor : public AbstractSensor {
public:
    SlowSensor() : AbstractSensor(SensorID::TestSensor2, testMetas, 4, testRows, 1, 1000000) {}
    static AbstractSensor* generate() { return new SlowSensor(); }

    int32_t init() override {
        record = SlowRecord{};
        putName(record.sensorName, getName());
        record.key = makeMetricKey(getNodeID(record.nodeName, sizeof record.nodeName), 0, SensorID::TestSensor2);
        return 0;
    }
    const dataSet_t* getMetricData() override {
        std::printf("TestSensor2 poll begins\n");
        std::fflush(stdout);
        sleep(1);
        storeBigEndian(record.value, ++polls);
        return &dataSet;
    }
    int32_t getStatus() const override { return 0; }
    int32_t shutdown() override { return 0; }

private:
    SlowRecord record{};
    dataSet_t dataSet{1, sizeof(SlowRecord), &record};
    uint64_t polls = 0;
};

RegisterSensorGenerator<HangingSensor> registerHangingSensor(SensorID::TestSensor1, HangingSensor::generate);
RegisterSensorGenerator<SlowSensor> registerSlowSensor(SensorID::TestSensor2, SlowSensor::generate);

}  // namespace
