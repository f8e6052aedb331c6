#ifndef KELVO_SENSORS_LINUX_CPUSTATPARSER_H
#define KELVO_SENSORS_LINUX_CPUSTATPARSER_H

#include <cstdint>
#include <string_view>

// Column order of the all-CPU line of /proc/stat.
enum CPUStats : uint32_t {
    CPU_USER = 0,
    CPU_NICE = 1,
    CPU_SYSTEM = 2,
    CPU_IDLE = 3,
    CPU_IOWAIT = 4,
    CPU_IRQ = 5,
    CPU_SOFTIRQ = 6,
    CPU_STEAL = 7,
    CPU_GUEST = 8,
    CPU_GUEST_NICE = 9,
};
constexpr uint32_t NUM_CPU_VALS = 10;

// What one poll of /proc/stat gathers; a line missing from the file leaves its
// fields as they were.
struct ProcStatSample {
    uint64_t cpu[NUM_CPU_VALS] = {};  // time counters in clock ticks, CPUStats order
    uint64_t interrupts = 0;          // total of the "intr" line
    uint64_t contexts = 0;            // the "ctxt" line
};

// Takes what the line holds into sample: the all-CPU line ("cpu "), the "intr "
// or the "ctxt " line; other lines are ignored.
void parseProcStatLine(std::string_view line, ProcStatSample& sample);

// Shares of CPU time since the previous poll in hundredths of a percent, in
// CPUStats order, with guest time split out of user and nice time. A counter that
// went down counts from zero. previous becomes current whatever the outcome.
// Returns false, with every share 0xFFFFFFFF, when no time passed.
bool computeCpuShares(uint64_t (&previous)[NUM_CPU_VALS], const uint64_t (&current)[NUM_CPU_VALS],
                      uint32_t (&shares)[NUM_CPU_VALS]);

#endif
