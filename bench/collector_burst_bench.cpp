// One collector reading as fast as it can through a burst: four large
// sensors of 35,000 records of 150 bytes each (about 21 MB of records a
// second) beside two small ones, all polled every second. Runs the
// controller with its sensor threads, stops it, and prints for each sensor
// the polls made and the polls the collector received whole; the
// controller's lines ("cannot keep up" among them) go to standard error.
//
// With "stalled", one small sensor exports to a collector that stops reading
// after its first poll instead; prints the CPU time the process spends while
// the collector takes nothing (its connection is never given up: the socket
// time-out is longer than the run).
//
// Usage: collector_burst_bench [seconds (20)] [stalled]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"
#include "support/IpfixStreamChecker.h"
#include "support/TestCollector.h"
#include "util/LoggerBackend.h"

namespace {

using testsupport::TestCollector;

constexpr uint32_t kLargeRecords = 35000;
constexpr uint32_t kRecordLen = 150;

struct SensorPlan {
    SensorID::SensorID sid;
    uint32_t records;
};
const SensorPlan kBurst[] = {{SensorID::TestSensor1, kLargeRecords}, {SensorID::TestSensor2, kLargeRecords},
                             {SensorID::CPU, kLargeRecords},         {SensorID::Memory, kLargeRecords},
                             {SensorID::Load, 1},                    {SensorID::Network, 1}};

double processCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    const bool stalled = argc > 2 && std::strcmp(argv[2], "stalled") == 0;
    LoggerBackend::createAndInitLogger(LogNameSpace::esInfo, "stderr", true);

    TestCollector collector;
    if (stalled) collector.setReceiveBufferSize(16384);
    if (!collector.start()) {
        std::fprintf(stderr, "cannot start the collector\n");
        return 1;
    }
    ctrltest::ConfigOptions options;
    options.collectorPorts = {std::to_string(collector.port())};
    options.delayInitialPoll = 0;
    if (stalled) options.tcpTimeout = seconds + 60;
    std::unique_ptr<Cfg::Configuration> cfg = ctrltest::makeConfig(options);

    std::vector<SensorPlan> plan(std::begin(kBurst), std::end(kBurst));
    // Stalled: one sample of 180 KB a second, more than the connection holds.
    if (stalled) plan = {{SensorID::TestSensor1, 1200}};
    std::vector<std::vector<uint8_t>> records;
    for (const SensorPlan& p : plan) records.push_back(ctrltest::makeRecords(p.records, kRecordLen));
    std::vector<FakeSensor*> sensors;
    auto setup = [&](SensorCtrl& ctrl) {
        for (size_t i = 0; i < plan.size(); ++i) {
            FakeSensor* sensor = new FakeSensor(plan[i].sid, ctrltest::tableWithRecordLength(kRecordLen), {4});
            sensor->setRecords(0, records[i]);
            if (ctrl.addSensor(sensor, nullptr))
                sensors.push_back(sensor);
            else
                delete sensor;
        }
    };
    if (SensorCtrl::startSensorCtrl(nullptr, cfg.get(), setup) != 0) {
        std::fprintf(stderr, "cannot start the controller\n");
        return 1;
    }

    std::vector<uint16_t> templateIds;
    for (const SensorCtrlBlock* cb : SensorCtrl::sensorCtrl->getSensorBlocks())
        templateIds.push_back(cb->metricsTemplate[0].getTemplateID());

    double cpuStalled = 0;
    if (stalled) {
        collector.waitForMessagesOn(0, 2, std::chrono::seconds(10));
        collector.stopReading();
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the connection fills up
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        cpuStalled = processCpuSeconds() - before;
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    std::vector<int> polls;
    for (FakeSensor* s : sensors) polls.push_back(s->pollCalls.load());
    SensorCtrl::terminateSensorCtrl(nullptr);
    collector.resumeReading();
    collector.waitFor(
        [](const std::vector<TestCollector::Connection>& conns) { return conns.empty() || conns[0].peerClosed; },
        std::chrono::seconds(30));
    LoggerBackend::destroy();

    if (stalled) {
        std::printf("collector not reading for %d s: %.3f s of CPU time (%.1f ms a second)\n", seconds, cpuStalled,
                    cpuStalled * 1000.0 / seconds);
        return 0;
    }
    testsupport::IpfixStreamChecker::Options o;
    o.allowPartialTail = true;
    const testsupport::IpfixConnection conn = testsupport::IpfixStreamChecker(o).check(collector.bytes(0));
    std::printf("%d s, one collector reading at full speed, %zu connection(s)\n", seconds,
                collector.connectionCount());
    int lostTotal = 0;
    for (size_t i = 0; i < sensors.size(); ++i) {
        // Whole polls: the records of one sequence number that add up to the poll.
        std::map<uint32_t, size_t> bySample;
        for (const testsupport::IpfixMessage& m : conn.messages)
            for (const testsupport::IpfixSet& set : m.sets)
                if (set.isDataSet() && !m.hasTemplateSet() && set.id == templateIds[i])
                    bySample[m.sequence] += set.records.size();
        int whole = 0;
        for (const auto& sample : bySample) whole += sample.second == plan[i].records ? 1 : 0;
        lostTotal += polls[i] - whole;
        std::printf("  %-12s %6u records: %3d polls, %3d received whole, %3d lost\n",
                    sensors[i]->getName().c_str(), plan[i].records, polls[i], whole, polls[i] - whole);
    }
    std::printf("samples lost in all: %d\n", lostTotal);
    return 0;
}
