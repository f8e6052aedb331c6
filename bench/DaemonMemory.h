#ifndef KELVO_BENCH_DAEMONMEMORY_H
#define KELVO_BENCH_DAEMONMEMORY_H

// The resident set of a running quorind around a burst of hostile or large
// replies: the whole path (proxy client, records, export pass) as the daemon
// runs it, threads and allocator arenas included. A row runs the daemon
// calm, then under load, then calm again, and reads /proc/PID/status:
//   before  VmRSS at the end of the first calm phase
//   peak    VmHWM from the start of the load to the end
//   after   VmRSS when the second calm phase has lasted kSettle
// and the CPU time the daemon took per second of the first calm phase (its
// start left out): what its small polls cost.
// Not timed assertions: the bench prints the figures beside their limits and
// its exit code says whether every row kept them.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace bench {

constexpr double kMB = 1e6;
constexpr std::chrono::seconds kWarmUp{6};
constexpr std::chrono::seconds kSettle{20};
// What the resident set may keep after the load, above its figure before.
constexpr std::size_t kAfterSlackBytes = 8'000'000;

// Kilobytes of a "Vm..." line of /proc/PID/status; -1 without it.
long processStatusKb(pid_t pid, const char* field);

// On-CPU nanoseconds of the live threads of pid (their schedstat), as the
// kernel counts them: finer than the clock ticks of /proc/PID/stat.
double cpuNanoseconds(pid_t pid);

// A collector on 127.0.0.1 that takes every connection and throws away what
// arrives, so the bench itself stays small whatever the daemon exports.
class DiscardingCollector {
public:
    DiscardingCollector();
    ~DiscardingCollector();
    DiscardingCollector(const DiscardingCollector&) = delete;
    DiscardingCollector& operator=(const DiscardingCollector&) = delete;
    bool ok() const { return listener >= 0; }
    uint16_t port() const { return boundPort; }
    std::size_t bytes() const { return received.load(); }

private:
    void run();
    int listener = -1;
    uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> received{0};
    std::thread worker;
};

struct DaemonFigures {
    long beforeKb = -1;
    long peakKb = -1;
    long afterKb = -1;
    double calmCpuMsPerSecond = -1;
    bool ran = false;  // the daemon ran through every phase
};

// The phases of one row on the running daemon pid: kWarmUp calm, then load()
// and loadTime under it, then calm() and kSettle.
DaemonFigures measureDaemon(pid_t pid, const std::function<void()>& load, std::chrono::seconds loadTime,
                            const std::function<void()>& calm);

// One table row: the figures in MB beside the limits; true when they are kept.
// peakLimit in bytes of VmHWM; after may exceed before by kAfterSlackBytes.
bool printDaemonRow(const std::string& name, const DaemonFigures& f, std::size_t peakLimit);
void printDaemonHeader();

}  // namespace bench

#endif
