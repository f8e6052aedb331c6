#ifndef KELVO_UTIL_RESTARTGATE_H
#define KELVO_UTIL_RESTARTGATE_H

#include <chrono>
#include <functional>

// Spaces the restarts of a helper program that failed, on the monotonic clock
// in whole seconds: a start is allowed when none was marked yet, or when the
// clock is more than `spacing` seconds past the mark. The client marks either
// every start or every good start, whichever its restart rule counts from.
class RestartGate {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    explicit RestartGate(std::chrono::seconds spacing = std::chrono::seconds(2), Now now = Clock::now)
        : spacing(spacing), now(std::move(now)) {}

    bool mayStart() const { return !marked || wholeSeconds() > markSeconds + spacing.count(); }
    void mark() {
        marked = true;
        markSeconds = wholeSeconds();
    }
    // Tests drive the gate with their own clock.
    void setClock(Now clock) { now = std::move(clock); }

private:
    long long wholeSeconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    }

    std::chrono::seconds spacing;
    Now now;
    bool marked = false;
    long long markSeconds = 0;
};

#endif
