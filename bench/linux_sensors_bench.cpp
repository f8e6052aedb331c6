// Cost of one poll of each /proc sensor on this machine's real files, beside a
// bare read of the same file in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include <memory>
#include <vector>

#include "sensors/linux/SensorCPU.h"
#include "sensors/linux/SensorDiskstat.h"
#include "sensors/linux/SensorLoad.h"
#include "sensors/linux/SensorMemory.h"
#include "sensors/linux/SensorNetstat.h"
#include "sensors/linux/SensorTopProc.h"
#include "util/MemoryRelease.h"
#include "util/ProcInfo.h"

namespace {

// Reads the whole file into a buffer and rewinds: what any reader must pay.
void BareRead(benchmark::State& state, const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open file");
        return;
    }
    std::vector<char> buffer(64 * 1024);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += static_cast<size_t>(n);
        ::lseek(fd, 0, SEEK_SET);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    ::close(fd);
}

// WithPollEnd: as the sensor thread polls, its end of the poll included
// (where a large poll's free memory goes back).
template <class Sensor, bool WithPollEnd = false>
void Poll(benchmark::State& state) {
    auto sensor = std::make_unique<Sensor>();
    if (sensor->init() != 0) {
        state.SkipWithError("init failed");
        return;
    }
    uint32_t records = 0;
    for (auto _ : state) {
        const dataSet_t* set = sensor->getMetricData();
        if (WithPollEnd) releaseFreeMemoryAfterPoll();
        records = set->numSets;
        benchmark::DoNotOptimize(set);
    }
    state.counters["records"] = records;
    sensor->shutdown();
}

// The end of a small poll alone.
void SmallPollEnd(benchmark::State& state) {
    for (auto _ : state) releaseFreeMemoryAfterPoll();
}

// The floor of any process scan: read /proc/PID/stat of every process once.
void BareStatLoop(benchmark::State& state) {
    char buffer[4096];
    size_t processes = 0;
    for (auto _ : state) {
        processes = 0;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            state.SkipWithError("cannot open /proc");
            return;
        }
        while (const dirent* entry = ::readdir(proc)) {
            if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
            char path[300];
            std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
            ::close(fd);
            ++processes;
        }
        ::closedir(proc);
    }
    state.counters["processes"] = static_cast<double>(processes);
}

// One top-process poll: snapshot, comparison with the previous one, ranking.
void PollTopProc(benchmark::State& state) {
    ProcMapHold library;
    if (!library.bound()) {
        state.SkipWithError("process library not available");
        return;
    }
    SensorTopProc sensor;
    sensor.getMetricData();  // the priming snapshot
    for (auto _ : state) benchmark::DoNotOptimize(sensor.getMetricData());
}

}  // namespace

BENCHMARK(BareStatLoop);
BENCHMARK(PollTopProc);
BENCHMARK_CAPTURE(BareRead, loadavg, SensorLoad::loadFile);
BENCHMARK_TEMPLATE(Poll, SensorLoad);
BENCHMARK_CAPTURE(BareRead, stat, SensorCPU::cpuFile);
BENCHMARK_TEMPLATE(Poll, SensorCPU);
BENCHMARK_CAPTURE(BareRead, meminfo, SensorMemory::memoryFile);
BENCHMARK_TEMPLATE(Poll, SensorMemory);
BENCHMARK_CAPTURE(BareRead, net_tcp, SensorNetstat::tcpFile);
BENCHMARK_TEMPLATE(Poll, SensorNetstat);
BENCHMARK_CAPTURE(BareRead, diskstats, SensorDiskstat::diskstatsFile);
BENCHMARK_TEMPLATE(Poll, SensorDiskstat);
BENCHMARK_TEMPLATE(Poll, SensorDiskstat, true);
BENCHMARK_TEMPLATE(Poll, SensorCPU, true);
BENCHMARK(SmallPollEnd);

BENCHMARK_MAIN();
