#ifndef KELVO_TESTS_SUPPORT_READPACER_H
#define KELVO_TESTS_SUPPORT_READPACER_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace testsupport {

// Lets a reader take at most a given number of bytes a second, in steps of
// at most a twentieth of a second's worth, as a collector that cannot read
// faster does. A rate of 0 sets no limit.
class ReadPacer {
public:
    using Clock = std::chrono::steady_clock;

    void setRate(size_t bytesPerSecond, Clock::time_point now = Clock::now()) {
        rate = bytesPerSecond;
        credit = 0;
        since = now;
    }
    bool paced() const { return rate != 0; }
    // Bytes that may be read now, at most `wanted`.
    size_t allowance(size_t wanted, Clock::time_point now = Clock::now()) {
        if (rate == 0) return wanted;
        const double seconds = std::chrono::duration<double>(now - since).count();
        since = now;
        credit = std::min(credit + seconds * static_cast<double>(rate), static_cast<double>(burst()));
        return std::min(wanted, static_cast<size_t>(credit));
    }
    void took(size_t bytes) {
        if (rate != 0) credit = std::max(0.0, credit - static_cast<double>(bytes));
    }

private:
    size_t burst() const { return std::max<size_t>(rate / 20, 1); }

    size_t rate = 0;
    double credit = 0;
    Clock::time_point since = Clock::now();
};

}  // namespace testsupport

#endif
