#ifndef KELVO_TESTS_SENSORS_VESK_COUNTERSENSORTEST_H
#define KELVO_TESTS_SENSORS_VESK_COUNTERSENSORTEST_H

// A counter sensor (node or multi-record) made by the factory under the test
// node name, answering from a script, its log captured and its poll clock
// under the test's control.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sensors/SensorFactory.h"
#include "sensors/vesk/KavstatConnector.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "sensors/vesk/ReplyLines.h"
#include "sensors/vesk/VeskCounterSensor.h"
#include "support/DaemonCapture.h"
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
    std::unique_ptr<KavstatResponse> executeQuery(const std::string& query, std::string& why) override {
        why.clear();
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

class CounterSensorTest : public ::testing::Test {
protected:
    void SetUp() override {
        AbstractSensor::setDaemonConfig(nullptr);
        AbstractSensor::setHostNameSource(testHostName);
    }
    void TearDown() override {
        if (sensor) sensor->shutdown();
        AbstractSensor::setHostNameSource(nullptr);
    }

    // The sensor the factory makes under name.
    void make(const std::string& name) { adopt(SensorFactory::createSensor(name)); }
    void adopt(AbstractSensor* made) {
        sensor.reset(made);
        auto* user = dynamic_cast<UsesCounterClient*>(made);
        ASSERT_TRUE(user) << "not a counter sensor";
        user->setConnector(std::make_unique<ScriptedConnector>(script));
        log = captureLogOf(*sensor);
        // Every reading of the clock is pollMillis later than the one before.
        if (VeskCounterSensor* timed = counterSensor())
            timed->setClock([this] {
                clockNow += std::chrono::milliseconds(pollMillis);
                return clockNow;
            });
    }
    void makeAndInit(const std::string& name) {
        make(name);
        ASSERT_EQ(sensor->init(), 0);
    }
    // The sensor as a counter sensor; null for the others.
    VeskCounterSensor* counterSensor() const { return dynamic_cast<VeskCounterSensor*>(sensor.get()); }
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
    const unsigned char* recordOf(const dataSet_t* set, uint32_t index) {
        return static_cast<const unsigned char*>(set->data) + static_cast<size_t>(index) * set->setLength;
    }

    // What the sensor logged above debug level (the getters log every missing key at debug).
    std::vector<CapturingLogger::Line> reported() const {
        std::vector<CapturingLogger::Line> lines;
        for (const CapturingLogger::Line& line : log->lines())
            if (line.severity > LogNameSpace::esDebug) lines.push_back(line);
        return lines;
    }
    // The hash-collision lines logged, in order.
    std::vector<CapturingLogger::Line> collisionLines() const {
        std::vector<CapturingLogger::Line> lines;
        for (const CapturingLogger::Line& line : log->lines())
            if (line.text.rfind("Hash collision", 0) == 0) lines.push_back(line);
        return lines;
    }

    std::shared_ptr<ScriptedReplies> script = std::make_shared<ScriptedReplies>();
    std::unique_ptr<AbstractSensor> sensor;
    CapturingLogger* log = nullptr;  // owned by the sensor
    std::chrono::steady_clock::time_point clockNow{};
    int pollMillis = 0;
};

// Key fields for testsupport::keyChain: a 64-byte name, and one the record lacks.
inline std::pair<const char*, size_t> f64(const char* text) { return {text, 64}; }
inline const std::pair<const char*, size_t> kAbsent{nullptr, 64};

// A reply of the return-code record followed by the given lines.
inline std::string replyWithLines(const std::string& lines, const std::string& rcKeys = "_rc_ 0") {
    return replyWith(rcKeys, lines);
}

// A reply of records, each given as its main keys and optional further lines.
inline std::string replyOf(const std::vector<std::string>& records) {
    std::string text = "_response_ begin kavstat x\n";
    for (const std::string& r : records) text += "_kavstat::x " + r + "\n";
    return text + "_response_ end\n";
}

#endif
