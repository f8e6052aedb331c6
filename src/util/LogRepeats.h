#ifndef KELVO_UTIL_LOGREPEATS_H
#define KELVO_UTIL_LOGREPEATS_H

// Which repeats of a component's last message the log writes. A run is a
// component's one message said again and again: its first line is written;
// a repeat is written when a minute has passed since the run's last written
// line, or at every 10000th repeat, so a flood costs a line a minute while a
// fault that comes back now and then (a proxy killed again at the same
// point) is still told each time. Costs one map look-up a message; one entry
// per component.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

class LogRepeats {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kWriteAgainAfter{60};
    static constexpr uint32_t kCountStep = 10000;

    // What to write for a message: nothing, the message as it is, or (when
    // repeats is above 0 and repeats held back since the run's last written
    // line) "deduplicated message <repeats> times: ...", repeats counted
    // from the run's first line.
    struct Verdict {
        bool write;
        uint32_t repeats;
    };

    Verdict next(const std::string& component, const char* message, Clock::time_point now);

private:
    struct Run {
        std::string message;
        uint32_t repeats = 0;
        uint32_t heldBack = 0;  // repeats not written since the last written line
        Clock::time_point writtenAt;
    };
    std::map<std::string, Run> runs;
};

#endif
