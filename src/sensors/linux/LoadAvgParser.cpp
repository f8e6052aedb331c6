/*
 * Converts load-average text to fixed-point integers, reading items strictly from left to right.
 */
#include "sensors/linux/LoadAvgParser.h"

#include "sensors/LineScanner.h"

uint32_t loadToCenti(double average) {
    // 0.57 * 100 falls just below 57 in binary; the added half makes the cast give 57, not 56.
    double scaled = average * 100.0 + 0.5;
    if (!(scaled >= 0.0)) return 0;  // negative or not a number
    if (scaled >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(scaled);
}

LoadAvgValues parseLoadAvg(std::string_view text) {
    LoadAvgValues values;
    LineScanner scanner(text);
    uint32_t* averages[] = {&values.load1Min, &values.load5Min, &values.load15Min};
    for (uint32_t* centi : averages) {
        double average = 0.0;
        if (!scanner.readDouble(average)) return values;
        *centi = loadToCenti(average);
    }
    uint32_t runnable = 0;
    char slash = 0;
    // runnable is read only to get past it: "2/512" sets jobs to 512.
    if (scanner.readU32(runnable) && scanner.readChar(slash)) scanner.readU32(values.jobs);
    return values;
}
