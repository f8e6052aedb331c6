// Two collectors beside each other: about 152 KB of records a second (one
// sensor, 506 records of 300 bytes a poll, one poll a second), one collector
// reading as fast as the bytes come, the other at 64 KiB a second through a
// 64 KiB receive buffer. Runs the controller with its sensor thread for a
// number of polls, then stops it, and prints the polls each collector
// received (whole), the longest time the healthy collector went without a
// new poll, and whether each stream holds whole messages only.
//
// Usage: collector_pace_bench [polls (100)] [period in ms (1000)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"
#include "support/IpfixStreamChecker.h"
#include "support/TestCollector.h"
#include "util/LoggerBackend.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::TestCollector;

constexpr uint32_t kRecords = 506;
constexpr uint32_t kRecordLen = 300;
constexpr size_t kSlowRate = 64 * 1024;
constexpr int kSlowReceiveBuffer = 64 * 1024;
// Data messages of one poll: 218 + 218 + 70 records.
constexpr size_t kMessagesPerPoll = 3;

struct Received {
    size_t polls = 0;  // polls whose records all arrived
    size_t messages = 0;
    bool wholeMessages = false;
};

Received received(const TestCollector& c) {
    Received r;
    testsupport::IpfixStreamChecker checker;
    const testsupport::IpfixConnection conn = checker.check(c.bytes(0));
    r.wholeMessages = checker.ok() && !conn.partialTail && c.connectionCount() == 1;
    std::map<uint32_t, size_t> recordsByPoll;
    for (const testsupport::IpfixMessage& m : conn.messages)
        if (!m.hasTemplateSet()) recordsByPoll[m.sequence] += m.dataRecordCount();
    for (const auto& poll : recordsByPoll) r.polls += poll.second == kRecords ? 1 : 0;
    r.messages = conn.messages.size();
    return r;
}

// Data messages of the first connection, counted from the headers only.
size_t pollsSoFar(const TestCollector& c) {
    const size_t messages = c.messageCount(0);
    return messages == 0 ? 0 : (messages - 1) / kMessagesPerPoll;
}

}  // namespace

int main(int argc, char** argv) {
    const int polls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int periodMs = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    LoggerBackend::createAndInitLogger(LogNameSpace::esInfo, "stderr", true);

    TestCollector healthy;
    TestCollector slow;
    slow.setReceiveBufferSize(kSlowReceiveBuffer);
    slow.setReadRate(kSlowRate);
    if (!healthy.start() || !slow.start()) {
        std::fprintf(stderr, "cannot start the collectors\n");
        return 1;
    }
    ctrltest::ConfigOptions options;
    options.collectorPorts = {std::to_string(healthy.port()), std::to_string(slow.port())};
    options.delayInitialPoll = 0;
    std::unique_ptr<Cfg::Configuration> cfg = ctrltest::makeConfig(options);
    const std::vector<uint8_t> records = ctrltest::makeRecords(kRecords, kRecordLen);
    auto setup = [&](SensorCtrl& ctrl) {
        FakeSensor* sensor = new FakeSensor(SensorID::TestSensor1, ctrltest::tableWithRecordLength(kRecordLen), {4},
                                            static_cast<uint64_t>(periodMs) * 1000);
        sensor->setRecords(0, records);
        if (!ctrl.addSensor(sensor, nullptr)) delete sensor;
    };
    if (SensorCtrl::startSensorCtrl(nullptr, cfg.get(), setup) != 0) {
        std::fprintf(stderr, "cannot start the controller\n");
        return 1;
    }

    // Watch the healthy collector for its longest wait between two polls.
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(static_cast<int64_t>(polls) * periodMs);
    Clock::time_point lastNew = start;
    Clock::duration longestGap{0};
    size_t seen = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t now = pollsSoFar(healthy);
        if (now != seen) {
            longestGap = std::max(longestGap, Clock::now() - lastNew);
            lastNew = Clock::now();
            seen = now;
        }
    }
    longestGap = std::max(longestGap, Clock::now() - lastNew);
    const Clock::time_point stopAt = Clock::now();
    SensorCtrl::terminateSensorCtrl(nullptr);
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopAt).count();

    // Let the slow collector read what the kernel still holds for it.
    slow.setReadRate(0);
    for (TestCollector* c : {&healthy, &slow})
        c->waitFor([](const std::vector<TestCollector::Connection>& conns) { return conns.empty() || conns[0].peerClosed; },
                   std::chrono::seconds(30));
    LoggerBackend::destroy();

    const Received h = received(healthy);
    const Received s = received(slow);
    std::printf("%d polls of %u records of %u bytes every %d ms (%.0f KB/s of records)\n", polls, kRecords, kRecordLen,
                periodMs, kRecords * kRecordLen / 1000.0 * 1000.0 / periodMs);
    std::printf("healthy collector: %zu polls received whole, %zu messages, whole messages only: %s\n", h.polls,
                h.messages, h.wholeMessages ? "yes" : "no");
    std::printf("slow collector (%zu KiB/s): %zu polls received whole, %zu messages, whole messages only: %s\n",
                kSlowRate / 1024, s.polls, s.messages, s.wholeMessages ? "yes" : "no");
    std::printf("longest wait of the healthy collector for a poll: %.2f s; stop took %.2f s\n",
                std::chrono::duration<double>(longestGap).count(), stopSeconds);
    return 0;
}
