#ifndef KELVO_BENCH_RESIDENTMEMORY_H
#define KELVO_BENCH_RESIDENTMEMORY_H

// The benchmarks' view of this process's resident memory, from /proc/self.

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// Kilobytes of a "Vm..." line of /proc/self/status (VmRSS, VmHWM); -1 without it.
inline long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// The peak resident set (VmHWM) starts again from the current one.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench

#endif
