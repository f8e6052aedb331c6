#ifndef KELVO_SENSORS_FIXEDPOINT_H
#define KELVO_SENSORS_FIXEDPOINT_H

#include <cmath>
#include <cstdint>

// Fractional values travel as unsigned 64-bit fixed-point numbers (value
// times scale, rounded half up). Every sensor family converts through here so
// that the edge cases agree: NaN and negative values give 0 (a counter never
// runs backwards), and values beyond the type saturate instead of wrapping
// into a small number.
inline uint64_t toFixedPoint(double value, double scale) {
    const double scaled = value * scale + 0.5;
    if (std::isnan(scaled) || scaled < 1.0) return 0;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (scaled >= kTwoTo64) return UINT64_MAX;
    return static_cast<uint64_t>(scaled);
}

// Seconds as microseconds, the encoding of the fixed-point time metrics.
inline uint64_t secondsToMicros(double seconds) { return toFixedPoint(seconds, 1000000.0); }

#endif
