// One collector through a burst: four large sensors of 35,000 records of 150
// bytes each (about 21 MB of records a second), answering 30 ms apart, beside
// two small ones, all polled every second; the collector reads as fast as it
// can, or at a given rate. Runs the
// controller with its sensor threads, stops it, and prints for each sensor
// the polls made and the polls the collector received whole; the
// controller's lines ("cannot keep up" among them) go to standard error.
//
// With "stalled", one small sensor exports to a collector that stops reading
// after its first poll instead; prints the CPU time the process spends while
// the collector takes nothing (its connection is never given up: the socket
// time-out is longer than the run).
//
// With "afterburst", one sensor answers 8.4 MB samples for 10 s, then
// samples of one record, to a collector reading 64 KiB a second; prints how
// long after the burst the collector got its first small sample, and the
// process's resident memory then (or at the end of the wait).
//
// Usage: collector_burst_bench [seconds (20)] [MB/s the collector reads (0: as fast as it can)]
//        collector_burst_bench [seconds] stalled
//        collector_burst_bench [seconds to wait after the burst] afterburst
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ControllerRun.h"
#include "CountingSink.h"
#include "ResidentMemory.h"
#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"
#include "support/TestCollector.h"
#include "util/LoggerBackend.h"
#include "util/MemoryRelease.h"

namespace {

using bench::CountingSink;
using testsupport::TestCollector;

constexpr uint32_t kLargeRecords = 35000;
constexpr uint32_t kRecordLen = 150;

// A sensor whose samples are large for its first `largePolls` polls, then
// of one record; it notes when it answered its last large poll.
class BurstSensor : public FakeSensor {
public:
    BurstSensor(int largePolls, uint32_t largeRecords)
        : FakeSensor(SensorID::TestSensor1, ctrltest::tableWithRecordLength(150), {4}), burstPolls(largePolls) {
        setRecords(0, ctrltest::makeRecords(largeRecords, 150));
    }
    const dataSet_t* getMetricData() override {
        if (pollCalls.load() == burstPolls) {
            setRecords(0, ctrltest::makeRecords(1, 150));
            burstEnd = std::chrono::steady_clock::now().time_since_epoch().count();
        }
        return FakeSensor::getMetricData();
    }
    std::atomic<int64_t> burstEnd{0};

private:
    int burstPolls;
};

// A sensor whose poll takes a while, as a proxy that parses its source does.
class SlowSensor : public FakeSensor {
public:
    SlowSensor(SensorID::SensorID sid, std::chrono::milliseconds pollTime)
        : FakeSensor(sid, ctrltest::tableWithRecordLength(150), {4}), delay(pollTime) {}
    const dataSet_t* getMetricData() override {
        std::this_thread::sleep_for(delay);
        return FakeSensor::getMetricData();
    }

private:
    std::chrono::milliseconds delay;
};

struct SensorPlan {
    SensorID::SensorID sid;
    uint32_t records;
    int pollMillis;
};
// The large ones answer one after the other, 30 ms apart.
const SensorPlan kBurst[] = {{SensorID::TestSensor1, kLargeRecords, 50}, {SensorID::TestSensor2, kLargeRecords, 80},
                             {SensorID::CPU, kLargeRecords, 110},        {SensorID::Memory, kLargeRecords, 140},
                             {SensorID::Load, 1, 0},                     {SensorID::Network, 1, 0}};

double processCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int runAfterBurst(int waitSeconds) {
    setUpAllocatorForReplies();
    LoggerBackend::createAndInitLogger(LogNameSpace::esInfo, "stderr", true);
    CountingSink sink(64 * 1024);
    sink.start();
    ctrltest::ConfigOptions options;
    options.collectorPorts = {std::to_string(sink.port)};
    options.delayInitialPoll = 0;
    options.tcpTimeout = waitSeconds + 60;
    std::unique_ptr<Cfg::Configuration> cfg = ctrltest::makeConfig(options);
    BurstSensor* sensor = new BurstSensor(10, 56000);
    auto setup = [&](SensorCtrl& ctrl) {
        if (!ctrl.addSensor(sensor, nullptr)) delete sensor;
    };
    if (SensorCtrl::startSensorCtrl(nullptr, cfg.get(), setup) != 0) return 1;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    while (sensor->burstEnd.load() == 0 && Clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t burstEnd = sensor->burstEnd.load();
    const Clock::time_point waitEnd = Clock::now() + std::chrono::seconds(waitSeconds);
    while (sink.firstSingle.load() == 0 && Clock::now() < waitEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long residentKb = bench::statusKb("VmRSS");
    const int64_t first = sink.firstSingle.load();
    SensorCtrl::terminateSensorCtrl(nullptr);
    LoggerBackend::destroy();
    sink.finish();
    if (first != 0)
        std::printf("first small sample %.1f s after the burst; resident memory then %ld KiB\n",
                    std::chrono::duration<double>(Clock::duration(first - burstEnd)).count(), residentKb);
    else
        std::printf("no small sample within %d s after the burst; resident memory then %ld KiB\n", waitSeconds,
                    residentKb);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
    const bool stalled = argc > 2 && std::strcmp(argv[2], "stalled") == 0;
    const bool afterBurst = argc > 2 && std::strcmp(argv[2], "afterburst") == 0;
    if (afterBurst) return runAfterBurst(seconds);
    setUpAllocatorForReplies();
    const double readRate = argc > 2 && !stalled ? std::atof(argv[2]) * 1e6 : 0;
    LoggerBackend::createAndInitLogger(LogNameSpace::esInfo, "stderr", true);

    TestCollector collector;
    std::unique_ptr<CountingSink> sink;
    if (stalled) {
        collector.setReceiveBufferSize(16384);
        if (!collector.start()) {
            std::fprintf(stderr, "cannot start the collector\n");
            return 1;
        }
    } else {
        sink.reset(new CountingSink(readRate));
        sink->start();
    }
    ctrltest::ConfigOptions options;
    options.collectorPorts = {std::to_string(stalled ? collector.port() : sink->port)};
    options.delayInitialPoll = 0;
    if (stalled) options.tcpTimeout = seconds + 60;
    std::unique_ptr<Cfg::Configuration> cfg = ctrltest::makeConfig(options);

    std::vector<SensorPlan> plan(std::begin(kBurst), std::end(kBurst));
    // Stalled: one sample of 180 KB a second, more than the connection holds.
    if (stalled) plan = {{SensorID::TestSensor1, 1200, 0}};
    std::vector<std::vector<uint8_t>> records;
    for (const SensorPlan& p : plan) records.push_back(ctrltest::makeRecords(p.records, kRecordLen));
    std::vector<FakeSensor*> candidates, sensors;
    for (size_t i = 0; i < plan.size(); ++i) {
        candidates.push_back(new SlowSensor(plan[i].sid, std::chrono::milliseconds(plan[i].pollMillis)));
        candidates.back()->setRecords(0, records[i]);
    }
    std::vector<uint16_t> templateIds;
    if (!bench::startController(cfg.get(), candidates, sensors, templateIds)) return 1;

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
    std::vector<std::string> names;
    bench::stopController(sensors, polls, names);

    if (stalled) {
        std::printf("collector not reading for %d s: %.3f s of CPU time (%.1f ms a second)\n", seconds, cpuStalled,
                    cpuStalled * 1000.0 / seconds);
        return 0;
    }
    const std::map<std::pair<uint16_t, uint32_t>, size_t> received = sink->finish();
    if (readRate > 0)
        std::printf("%d s, one collector reading at %.0f MB/s\n", seconds, readRate / 1e6);
    else
        std::printf("%d s, one collector reading as fast as it can\n", seconds);
    int lostTotal = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        // Whole polls: the records of one sequence number that add up to the poll.
        int whole = 0;
        for (const auto& sample : received)
            whole += sample.first.first == templateIds[i] && sample.second == plan[i].records ? 1 : 0;
        lostTotal += polls[i] - whole;
        std::printf("  %-12s %6u records: %3d polls, %3d received whole, %3d lost\n",
                    names[i].c_str(), plan[i].records, polls[i], whole, polls[i] - whole);
    }
    std::printf("samples lost in all: %d\n", lostTotal);
    return 0;
}
