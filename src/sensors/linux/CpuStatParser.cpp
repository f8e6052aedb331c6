/*
 * Turns /proc/stat text into counters, and the counters of two polls into shares.
 * parseProcStatLine takes one line per call and builds up a sample across calls; computeCpuShares
 * then compares such counters with the caller's previous array and overwrites that array. A second
 * call with the same counters therefore finds no time passed and returns false.
 */
#include "sensors/linux/CpuStatParser.h"

#include <algorithm>

#include "sensors/LineScanner.h"

namespace {

// The number after the line's first `skip` characters, 0 when there is none.
uint64_t numberAfter(std::string_view line, size_t skip) {
    uint64_t value = 0;
    // The min keeps substr from throwing on a line shorter than skip.
    LineScanner scanner(line.substr(std::min(skip, line.size())));
    if (!scanner.readU64(value)) value = 0;
    return value;
}

}  // namespace

void parseProcStatLine(std::string_view line, ProcStatSample& sample) {
    if (line.find("cpu ") != std::string_view::npos) {
        // Clearing first makes columns missing from the line's end read 0 instead of keeping older
        // values.
        std::fill(std::begin(sample.cpu), std::end(sample.cpu), 0);
        LineScanner scanner(line.substr(4));
        for (uint64_t& counter : sample.cpu)
            if (!scanner.readU64(counter)) break;
        // Nice time without any user time is taken as user time.
        if (sample.cpu[CPU_USER] == 0 && sample.cpu[CPU_NICE] != 0) {
            sample.cpu[CPU_USER] = sample.cpu[CPU_NICE];
            sample.cpu[CPU_NICE] = 0;
        }
    } else if (line.find("intr ") != std::string_view::npos) {
        sample.interrupts = numberAfter(line, 5);
    } else if (line.find("ctxt ") != std::string_view::npos) {
        sample.contexts = numberAfter(line, 5);
    }
}

bool computeCpuShares(uint64_t (&previous)[NUM_CPU_VALS], const uint64_t (&current)[NUM_CPU_VALS],
                      uint32_t (&shares)[NUM_CPU_VALS]) {
    uint64_t delta[NUM_CPU_VALS];
    for (uint32_t i = 0; i < NUM_CPU_VALS; ++i) {
        // A counter falling from 500 to 20 gives 20; the plain unsigned difference would wrap to a
        // huge number.
        delta[i] = current[i] >= previous[i] ? current[i] - previous[i] : current[i];
        previous[i] = current[i];
    }
    // Guest time is already part of user and nice time.
    double total = 0.0;
    for (uint32_t i = CPU_USER; i <= CPU_STEAL; ++i) total += static_cast<double>(delta[i]);
    if (!(total > 0.0)) {
        std::fill(std::begin(shares), std::end(shares), 0xFFFFFFFFu);
        return false;
    }
    // The caps keep the subtractions below from wrapping when guest time grew more than the time
    // containing it. With deltas user 30, guest 10 and idle 70, total is 100 and the shares are
    // user 2000, guest 1000, idle 7000.
    uint64_t guest = std::min(delta[CPU_USER], delta[CPU_GUEST]);
    uint64_t guestNice = std::min(delta[CPU_NICE], delta[CPU_GUEST_NICE]);
    const uint64_t parts[NUM_CPU_VALS] = {
        delta[CPU_USER] - guest, delta[CPU_NICE] - guestNice, delta[CPU_SYSTEM], delta[CPU_IDLE],
        delta[CPU_IOWAIT],       delta[CPU_IRQ],              delta[CPU_SOFTIRQ], delta[CPU_STEAL],
        guest,                   guestNice};
    // Each share is rounded by itself, so the sum can miss 10000: three equal parts give 3333
    // each.
    for (uint32_t i = 0; i < NUM_CPU_VALS; ++i)
        shares[i] = static_cast<uint32_t>(static_cast<double>(parts[i]) / total * 10000.0 + 0.5);
    return true;
}
