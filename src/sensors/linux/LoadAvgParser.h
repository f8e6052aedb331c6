#ifndef KELVO_SENSORS_LINUX_LOADAVGPARSER_H
#define KELVO_SENSORS_LINUX_LOADAVGPARSER_H

#include <cstdint>
#include <string_view>

// The values of one load record, in host byte order.
struct LoadAvgValues {
    uint32_t load1Min = 0;   // load averages times 100, rounded
    uint32_t load5Min = 0;
    uint32_t load15Min = 0;
    uint32_t jobs = 0;       // scheduling entities: the number after the slash
};

// Average times 100, rounded half up (a cent-fixed-point value).
uint32_t loadToCenti(double average);

// Reads "1-min 5-min 15-min runnable/total ..." as the kernel writes /proc/loadavg.
// Reading stops at the first item that does not parse; it and everything after it
// stay 0.
LoadAvgValues parseLoadAvg(std::string_view text);

#endif
