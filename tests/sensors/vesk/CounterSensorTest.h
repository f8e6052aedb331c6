#ifndef KELVO_TESTS_SENSORS_VESK_COUNTERSENSORTEST_H
#define KELVO_TESTS_SENSORS_VESK_COUNTERSENSORTEST_H

// A counter sensor that reads its replies itself, made by the factory under
// the test node name and answering from a script.

#include "sensors/vesk/CounterSensor.h"
#include "sensors/vesk/NodeSensorTest.h"

class CounterSensorTest : public ::testing::Test {
protected:
    void SetUp() override { AbstractSensor::setHostNameSource(testHostName); }
    void TearDown() override {
        if (sensor) sensor->shutdown();
        AbstractSensor::setHostNameSource(nullptr);
    }
    void makeAndInit(const std::string& name) {
        sensor.reset(SensorFactory::createSensor(name));
        ASSERT_TRUE(sensor);
        auto* user = dynamic_cast<UsesCounterClient*>(sensor.get());
        ASSERT_TRUE(user) << name;
        user->setConnector(std::make_unique<ScriptedConnector>(script));
        log = new CapturingLogger;
        sensor->setLogger(log);
        ASSERT_EQ(sensor->init(), 0);
    }
    const dataSet_t* poll(std::optional<std::string> text) {
        script->replies.push_back(std::move(text));
        return sensor->getMetricData();
    }

    std::shared_ptr<ScriptedReplies> script = std::make_shared<ScriptedReplies>();
    std::unique_ptr<AbstractSensor> sensor;
    CapturingLogger* log = nullptr;  // owned by the sensor
};

// A reply of the return-code record followed by the given lines.
inline std::string replyOf(const std::string& lines, const std::string& rcKeys = "_rc_ 0") {
    return "_response_ begin kavstat x\n_kavstat::x " + rcKeys + "\n" + lines + "_response_ end\n";
}

#endif
