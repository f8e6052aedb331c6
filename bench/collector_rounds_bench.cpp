// One collector that takes on average what it is sent, around large
// samples: runs the controller with its sensor threads for a while against
// a collector reading at a given rate, stops it, and prints per sensor the
// polls made and received whole or in part (with the share of records of
// those in part), and the samples the controller's lines counted as lost.
// The controller's lines go to a file, of which the collector lines are
// printed.
//
// Cases:
//   large15 [MB/s (2)]  12 MB every 15th poll of a period-1 sensor (one record
//                       otherwise), beside two small period-1 sensors
//   large60             2 MB every 60 s beside four small period-1 sensors
//                       (about 45 KB/s in all), collector at 64 KiB/s
//   large30             15.8 MB every 30 s beside them, collector at 2 MB/s
//   huge                20 MB every 10 s beside one small sensor, at 7 MB/s
//   six                 six sensors of 3.4 MB every 5 s (20 MB a round), at 10 MB/s
//   reconnect [timeout (2)]  two sensors of 600 KB a second to a collector
//                       that reads as fast as it can but stops for the
//                       socket time-out and 3 s more, ten times
//
// Usage: collector_rounds_bench CASE [argument] [seconds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ControllerRun.h"
#include "CountingSink.h"
#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"
#include "util/LoggerBackend.h"
#include "util/MemoryRelease.h"

namespace {

using bench::CountingSink;
constexpr uint32_t kRecordLen = CountingSink::kRecordLen;

struct SensorPlan {
    SensorID::SensorID sid;
    int periodSeconds;
    uint32_t largeRecords;  // every `everyNth` poll, from the first on
    uint32_t smallRecords;  // the other polls
    int everyNth;
};

struct CasePlan {
    std::vector<SensorPlan> sensors;
    double megabytesPerSecond = 0;  // the collector's pace (0: as fast as it can)
    int seconds = 60;
    int socketTimeout = 0;  // 0: the default
    std::chrono::milliseconds pauseEvery{0}, pauseLength{0};
};

// Records of `large` for the first poll and every n-th after it, of `small` for the others.
class PatternSensor : public FakeSensor {
public:
    PatternSensor(const SensorPlan& p, const std::vector<uint8_t>& largeRecords, const std::vector<uint8_t>& smallRecords)
        : FakeSensor(p.sid, ctrltest::tableWithRecordLength(kRecordLen), {4},
                     static_cast<uint64_t>(p.periodSeconds) * 1000000),
          plan(p),
          large(largeRecords),
          small(smallRecords) {}
    const dataSet_t* getMetricData() override {
        setRecords(0, pollCalls.load() % plan.everyNth == 0 ? large : small);
        return FakeSensor::getMetricData();
    }

private:
    SensorPlan plan;
    const std::vector<uint8_t>& large;
    const std::vector<uint8_t>& small;
};

std::vector<SensorPlan> smallOnes(std::vector<SensorID::SensorID> ids, uint32_t records) {
    std::vector<SensorPlan> plans;
    for (SensorID::SensorID sid : ids) plans.push_back({sid, 1, records, records, 1});
    return plans;
}

bool planFor(const std::string& name, double argument, CasePlan& plan) {
    using namespace SensorID;
    if (name == "large15") {
        plan.sensors = {{TestSensor1, 1, 80000, 1, 15}};
        for (const SensorPlan& s : smallOnes({TestSensor2, CPU}, 20)) plan.sensors.push_back(s);
        plan.megabytesPerSecond = argument > 0 ? argument : 2;
        plan.seconds = 75;
    } else if (name == "large60" || name == "large30") {
        const bool sixty = name == "large60";
        plan.sensors = {{TestSensor1, sixty ? 60 : 30, sixty ? 13334u : 105334u, 1, 1}};
        for (const SensorPlan& s : smallOnes({TestSensor2, CPU, Memory, Load}, 20)) plan.sensors.push_back(s);
        plan.megabytesPerSecond = sixty ? 64 * 1024 / 1e6 : 2;
        // Long enough for two large samples, short enough that the stop does not cut one.
        plan.seconds = sixty ? 110 : 70;
    } else if (name == "huge") {
        plan.sensors = {{TestSensor1, 10, 133334, 133334, 1}, {TestSensor2, 1, 20, 20, 1}};
        plan.megabytesPerSecond = 7;
        plan.seconds = 60;
    } else if (name == "six") {
        for (SensorID::SensorID sid : {TestSensor1, TestSensor2, CPU, Memory, Load, Network})
            plan.sensors.push_back({sid, 5, 22667, 22667, 1});
        plan.megabytesPerSecond = 10;
        plan.seconds = 60;
    } else if (name == "reconnect") {
        plan.sensors = smallOnes({TestSensor1, TestSensor2}, 4000);
        plan.socketTimeout = argument > 0 ? static_cast<int>(argument) : 2;
        plan.pauseLength = std::chrono::seconds(plan.socketTimeout + 3);
        plan.pauseEvery = plan.pauseLength + std::chrono::seconds(10);
        plan.seconds = static_cast<int>(10 * plan.pauseEvery.count() / 1000);
    } else {
        return false;
    }
    return true;
}

// The samples the controller's lines count as lost: every "N samples" of a collector line.
unsigned long samplesCounted(const std::string& log, std::string& lines) {
    unsigned long total = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Collector at") == std::string::npos && line.find("Sending to") == std::string::npos &&
            line.find("collector at") == std::string::npos)
            continue;
        lines += "  | " + line + "\n";
        // The first number followed by " samples" counts.
        for (size_t at = 0; (at = line.find_first_of("0123456789", at)) != std::string::npos;) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(line.c_str() + at, &end, 10);
            if (std::strncmp(end, " samples", 8) == 0 && (at == 0 || line[at - 1] == ' ')) {
                total += n;
                break;
            }
            at = static_cast<size_t>(end - line.c_str());
        }
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "";
    CasePlan plan;
    if (!planFor(name, argc > 2 ? std::atof(argv[2]) : 0, plan)) {
        std::fprintf(stderr, "usage: collector_rounds_bench large15|large60|large30|huge|six|reconnect [argument] [seconds]\n");
        return 2;
    }
    if (argc > 3) plan.seconds = std::max(5, std::atoi(argv[3]));
    setUpAllocatorForReplies();
    char logPath[] = "/tmp/collector_rounds_bench.XXXXXX";
    const int logFd = mkstemp(logPath);
    if (logFd < 0) return 1;
    close(logFd);
    LoggerBackend::createAndInitLogger(LogNameSpace::esInfo, logPath, true);

    CountingSink sink(plan.megabytesPerSecond * 1e6);
    sink.setPauses(plan.pauseEvery, plan.pauseLength);
    sink.start();
    ctrltest::ConfigOptions options;
    options.collectorPorts = {std::to_string(sink.port)};
    options.delayInitialPoll = 0;
    options.tcpTimeout = plan.socketTimeout;
    std::unique_ptr<Cfg::Configuration> cfg = ctrltest::makeConfig(options);

    std::vector<std::vector<uint8_t>> large, small;
    for (const SensorPlan& p : plan.sensors) {
        large.push_back(ctrltest::makeRecords(p.largeRecords, kRecordLen));
        small.push_back(ctrltest::makeRecords(p.smallRecords, kRecordLen));
    }
    std::vector<FakeSensor*> candidates, sensors;
    for (size_t i = 0; i < plan.sensors.size(); ++i) candidates.push_back(new PatternSensor(plan.sensors[i], large[i], small[i]));
    std::vector<uint16_t> templateIds;
    if (!bench::startController(cfg.get(), candidates, sensors, templateIds)) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(plan.seconds));
    std::vector<int> polls;
    std::vector<std::string> names;
    bench::stopController(sensors, polls, names);
    const std::map<std::pair<uint16_t, uint32_t>, size_t> received = sink.finish();

    double needed = 0;
    for (const SensorPlan& p : plan.sensors)
        needed += (p.largeRecords + static_cast<double>(p.everyNth - 1) * p.smallRecords) / p.everyNth * kRecordLen /
                  p.periodSeconds;
    std::printf("%s: %d s, collector at %s MB/s (the samples need %.3f MB/s), %d connection(s)\n", name.c_str(),
                plan.seconds,
                plan.megabytesPerSecond > 0 ? std::to_string(plan.megabytesPerSecond).c_str() : "full speed",
                needed / 1e6, sink.connections.load());
    int lostInAll = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const SensorPlan& p = plan.sensors[i];
        const int largePolls = (polls[i] + p.everyNth - 1) / p.everyNth;
        const int smallPolls = p.everyNth == 1 ? 0 : polls[i] - largePolls;
        int largeWhole = 0, smallWhole = 0, partial = 0;
        double leastShare = 1, mostShare = 0;
        for (const auto& sample : received) {
            if (sample.first.first != templateIds[i]) continue;
            if (sample.second == p.largeRecords) {
                ++largeWhole;
            } else if (p.everyNth > 1 && sample.second == p.smallRecords) {
                ++smallWhole;
            } else {
                ++partial;
                const double share = static_cast<double>(sample.second) / p.largeRecords;
                leastShare = std::min(leastShare, share);
                mostShare = std::max(mostShare, share);
            }
        }
        lostInAll += polls[i] - largeWhole - smallWhole;
        std::printf("  %-12s %6u records every %d s%s: %3d polls, %3d whole", names[i].c_str(), p.largeRecords,
                    p.periodSeconds * p.everyNth, p.everyNth > 1 ? " (one otherwise)" : "", largePolls, largeWhole);
        if (partial != 0) std::printf(", %d in part (%.0f-%.0f %% of their records)", partial, 100 * leastShare, 100 * mostShare);
        std::printf(", %d lost\n", largePolls - largeWhole - partial);
        if (smallPolls != 0)
            std::printf("  %-12s %6u records otherwise: %3d polls, %3d whole, %d lost\n", "", p.smallRecords,
                        smallPolls, smallWhole, smallPolls - smallWhole);
    }
    std::string lines;
    const unsigned long counted = samplesCounted(logPath, lines);
    std::printf("samples not received whole: %d; counted as lost in the lines: %lu\n%s", lostInAll, counted,
                lines.c_str());
    unlink(logPath);
    return 0;
}
