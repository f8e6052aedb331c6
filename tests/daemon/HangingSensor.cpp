// A sensor whose poll never returns, linked into a test build of quorind to
// show that the daemon still stops in bounded time.
#include <unistd.h>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorFactory.h"

namespace {

const MetricsMetadata hangingMetas[] = {
    {"node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY},
    {"value", 1001, DT_UINT_64, 8, SEMTYPE_QUANTITY},
};
const uint32_t hangingRows[] = {4};

class HangingSensor : public AbstractSensor {
public:
    HangingSensor() : AbstractSensor(SensorID::TestSensor1, hangingMetas, 4, hangingRows, 1, 1000000) {}
    static AbstractSensor* generate() { return new HangingSensor(); }

    int32_t init() override { return 0; }
    const dataSet_t* getMetricData() override {
        for (;;) pause();
    }
    int32_t getStatus() const override { return 0; }
    int32_t shutdown() override { return 0; }
};

RegisterSensorGenerator<HangingSensor> registerHangingSensor(SensorID::TestSensor1, HangingSensor::generate);

}  // namespace
