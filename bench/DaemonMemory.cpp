/*
 * Reads the memory and CPU time of a process from /proc, drains a collector's sockets on a thread,
 * and takes a daemon through a calm, a loaded and a second calm phase. measureDaemon blocks
 * through all the phases and fills a DaemonFigures, which printDaemonRow turns into megabytes and
 * a verdict. The collector's thread shares its listener, a stop flag and a byte count with its
 * owner, so the destructor joins it before closing the listener.
 */
#include "DaemonMemory.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "LoopbackSockets.h"
#include "support/TempDir.h"

namespace bench {

long processStatusKb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon keeps a field from matching a longer name that starts the same. For "VmRSS:   5120
    // kB", atol skips the blanks, stops at the unit and gives 5120.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

double cpuNanoseconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    for (const std::string& task : testsupport::listDir(tasks)) {
        std::ifstream schedstat(tasks + "/" + task + "/schedstat");
        double ns = 0;
        // A thread that ended after the listing has no readable schedstat and adds nothing.
        if (schedstat >> ns) total += ns;
    }
    return total;
}

namespace {

// The peak resident set (VmHWM) of pid starts again from the current one.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// A process that has exited but is not yet reaped still has a status file, without Vm lines, so it
// counts as gone too.
bool alive(pid_t pid) { return processStatusKb(pid, "VmRSS") >= 0; }

}  // namespace

DiscardingCollector::DiscardingCollector() {
    listener = listenOnLoopback(&boundPort);
    if (listener >= 0) worker = std::thread([this] { run(); });
}

DiscardingCollector::~DiscardingCollector() {
    stopping = true;
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
}

void DiscardingCollector::run() {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    std::vector<char> buffer(1 << 16);
    while (!stopping) {
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        // Going from the back, an erase moves only entries already handled, and the listener at
        // index 0 comes last, so a peer added there waits for the next poll.
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            if (i == 0) {
                const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) fds.push_back({peer, POLLIN, 0});
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                received += static_cast<std::size_t>(n);
                continue;
            }
            close(fds[i].fd);
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
}

DaemonFigures measureDaemon(pid_t pid, const std::function<void()>& load, std::chrono::seconds loadTime,
                            const std::function<void()>& calm) {
    DaemonFigures f;
    constexpr std::chrono::seconds startUp{2};
    std::this_thread::sleep_for(startUp);
    const double nsBefore = cpuNanoseconds(pid);
    std::this_thread::sleep_for(kWarmUp - startUp);
    // The window is 6 - 2 = 4 seconds: 40,000,000 ns used in it are 40 ms, or 10 ms per second.
    f.calmCpuMsPerSecond = (cpuNanoseconds(pid) - nsBefore) / 1e6 / static_cast<double>((kWarmUp - startUp).count());
    f.beforeKb = processStatusKb(pid, "VmRSS");
    resetPeak(pid);
    load();
    std::this_thread::sleep_for(loadTime);
    calm();
    std::this_thread::sleep_for(kSettle);
    f.peakKb = processStatusKb(pid, "VmHWM");
    f.afterKb = processStatusKb(pid, "VmRSS");
    f.ran = f.beforeKb >= 0 && alive(pid);
    return f;
}

void printDaemonHeader() {
    std::printf("%-34s %9s %9s %9s %11s %9s %8s  %s\n", "row", "beforeMB", "peakMB", "afterMB", "peakLimitMB",
                "afterLim", "calmCPU", "verdict");
}

bool printDaemonRow(const std::string& name, const DaemonFigures& f, std::size_t peakLimit) {
    // The kernel's kB are 1024 bytes, the table's MB a million: 50,000 kB print as 51.2.
    const double before = f.beforeKb * 1024.0 / kMB;
    const double peak = f.peakKb * 1024.0 / kMB;
    const double after = f.afterKb * 1024.0 / kMB;
    const double peakLimitMB = static_cast<double>(peakLimit) / kMB;
    const double afterLimit = before + kAfterSlackBytes / kMB;
    // Figures of -1 would pass both limits, so ran must hold as well.
    const bool kept = f.ran && peak <= peakLimitMB && after <= afterLimit;
    std::printf("%-34s %9.1f %9.1f %9.1f %11.1f %9.1f %6.1fms  %s\n", name.c_str(), before, peak, after, peakLimitMB,
                afterLimit, f.calmCpuMsPerSecond, !f.ran ? "daemon gone" : kept ? "ok" : "OVER");
    std::fflush(stdout);
    return kept;
}

}  // namespace bench
