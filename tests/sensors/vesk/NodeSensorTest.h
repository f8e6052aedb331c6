#ifndef KELVO_TESTS_SENSORS_VESK_NODESENSORTEST_H
#define KELVO_TESTS_SENSORS_VESK_NODESENSORTEST_H

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/KavstatConnector.h"
#include "sensors/vesk/ReplyLines.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/CapturingLogger.h"

// Answers a sensor's queries from a script of reply texts; nullopt stands
// for a client that returned nothing.
struct ScriptedReplies {
    std::deque<std::optional<std::string>> replies;
    std::vector<std::string> queries;
    bool available = true;
    int acquired = 0;
    int released = 0;
};

class ScriptedConnector : public KavstatConnector {
public:
    explicit ScriptedConnector(std::shared_ptr<ScriptedReplies> script) : script(std::move(script)) {}
    bool acquire() override {
        if (!script->available) return false;
        ++script->acquired;
        return true;
    }
    std::unique_ptr<KavstatResponse> executeQuery(const std::string& query) override {
        script->queries.push_back(query);
        if (script->replies.empty()) return nullptr;
        std::optional<std::string> text = script->replies.front();
        script->replies.pop_front();
        if (!text) return nullptr;
        return KavstatResponse::parseText(*text);
    }
    void release() override { ++script->released; }

private:
    std::shared_ptr<ScriptedReplies> script;
};

inline std::string readVeskFixture(const std::string& name) {
    std::string text = vesktest::fixtureText(name);
    EXPECT_FALSE(text.empty()) << "missing fixture " << name;
    return text;
}

// A reply of the tool with one record whose main part is `keys`.
inline std::string replyWith(const std::string& keys, const std::string& moreLines = "") {
    return "_response_ begin kavstat x\n_kavstat::x " + keys + "\n" + moreLines + "_response_ end\n";
}

// A node sensor made by the factory under the test node name, answering
// from a script, its log captured.
class NodeSensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        AbstractSensor::setDaemonConfig(nullptr);
        AbstractSensor::setHostNameSource(testHostName);
    }
    void TearDown() override {
        if (sensor) sensor->shutdown();
        AbstractSensor::setHostNameSource(nullptr);
    }

    void make(const std::string& name) {
        sensor.reset(dynamic_cast<NodeCounterSensor*>(SensorFactory::createSensor(name)));
        ASSERT_TRUE(sensor) << name << " is not a node counter sensor";
        sensor->setConnector(std::make_unique<ScriptedConnector>(script));
        log = new CapturingLogger;
        sensor->setLogger(std::unique_ptr<Logger>(log));
    }
    void makeAndInit(const std::string& name) {
        make(name);
        ASSERT_EQ(sensor->init(), 0);
    }
    // One poll answered by text (nullopt: no reply at all).
    const dataSet_t* poll(std::optional<std::string> text) {
        script->replies.push_back(std::move(text));
        return sensor->getMetricData();
    }
    // The record of a poll that must have sent one.
    const void* pollRecord(const std::string& text) {
        const dataSet_t* set = poll(text);
        EXPECT_EQ(set->numSets, 1u);
        return set->data;
    }

    std::shared_ptr<ScriptedReplies> script = std::make_shared<ScriptedReplies>();
    std::unique_ptr<NodeCounterSensor> sensor;
    CapturingLogger* log = nullptr;  // owned by the sensor
};

#endif
