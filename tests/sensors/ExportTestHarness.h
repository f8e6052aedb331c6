#ifndef KELVO_TESTS_SENSORS_EXPORTTESTHARNESS_H
#define KELVO_TESTS_SENSORS_EXPORTTESTHARNESS_H

// The export of the controller driven directly (no controller or sensor
// threads): loopback collectors, a controller over them and fake sensors.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"
#include "support/IpfixStreamChecker.h"
#include "support/TestCollector.h"

namespace ctrltest {

// The export time the tests stamp their messages with, and how long they
// wait for a collector to receive them.
constexpr uint32_t kExportTime = 1700000000;
const std::chrono::seconds kWait(5);

class ExportTest : public ::testing::Test {
protected:
    // Starts `n` collectors and a controller that exports to them (plus
    // the extra ports, if any).
    void startExport(size_t n, ConfigOptions options = {}, bool blaster = false) {
        collectors.clear();
        for (size_t i = 0; i < n; ++i) {
            collectors.emplace_back(new testsupport::TestCollector());
            if (receiveBuffer != 0) collectors.back()->setReceiveBufferSize(receiveBuffer);
            if (prepareCollector) prepareCollector(i, *collectors.back());
            ASSERT_TRUE(collectors.back()->start());
            options.collectorPorts.insert(options.collectorPorts.begin() + static_cast<long>(i),
                                          std::to_string(collectors.back()->port()));
        }
        cfg = makeConfig(options);
        scope.reset(new ConfigScope(cfg.get()));
        ctrl.reset(new SensorCtrl(&log));
        if (blaster) ctrl->setBlasterMode(1, 1000);
    }

    FakeSensor* addSensor(const std::vector<MetricsMetadata>& table, const std::vector<uint32_t>& rowsPerVs,
                          SensorID::SensorID sid = SensorID::TestSensor1) {
        FakeSensor* s = new FakeSensor(sid, table, rowsPerVs);
        EXPECT_TRUE(ctrl->addSensor(s, nullptr));
        return s;
    }

    SensorCtrlBlock* block(size_t i) { return ctrl->getSensorBlocks().at(i); }

    // Waits until the collector has `count` messages, meanwhile sending what
    // the export still holds as its connection takes it (as the loop does).
    bool sendUntilMessages(size_t collector, size_t count) {
        return waitUntil(
            [&] {
                ctrl->flushCollectorQueues();
                return collectors.at(collector)->totalMessageCount() >= count;
            },
            kWait, std::chrono::milliseconds(1));
    }

    testsupport::IpfixConnection decode(size_t collector, size_t connection, bool allowPartialTail = false) {
        testsupport::IpfixStreamChecker::Options o;
        o.allowPartialTail = allowPartialTail;
        testsupport::IpfixStreamChecker checker(o);
        testsupport::IpfixConnection c = checker.check(collectors.at(collector)->bytes(connection));
        EXPECT_TRUE(checker.ok()) << checker.errorText();
        return c;
    }

    int receiveBuffer = 0;
    // Called for each collector before it starts.
    std::function<void(size_t, testsupport::TestCollector&)> prepareCollector;
    CapturingLogger log;
    std::vector<std::unique_ptr<testsupport::TestCollector>> collectors;
    std::unique_ptr<Cfg::Configuration> cfg;
    std::unique_ptr<ConfigScope> scope;
    std::unique_ptr<SensorCtrl> ctrl;
};

}  // namespace ctrltest

#endif
