#ifndef KELVO_SENSORS_SENSORCTRLREPLYWAIT_H
#define KELVO_SENSORS_SENSORCTRLREPLYWAIT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Timers due within this many microseconds of each other fire in one wake-up.
constexpr uint64_t TIMER_COALESCE_MICROS = 5000;
// Poll timers of one period re-armed this close to each other are moved onto
// one due time, so they stay together instead of costing a wake-up each.
constexpr uint64_t TIMER_ALIGN_MICROS = 50000;
// The longest a data reply waits for the export pass that sends it.
constexpr int64_t REPLY_HOLD_MAX_MICROS = 15000;
static_assert(REPLY_HOLD_MAX_MICROS <= 20000, "replies are held at most 20 ms");

// The earlier of two waits in microseconds, -1 meaning none.
inline int64_t earlierWait(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// How the controller waits after a timer pass sent data requests: for all
// their replies at once, so that it wakes once per round, but never longer
// than REPLY_HOLD_MAX_MICROS. Times are monotonic microseconds.
class ReplyWait {
public:
    struct Wait {
        size_t minMessages;  // wake once this many messages are queued
        int64_t micros;      // or after this long; -1 = no limit
    };

    // A timer pass at `now` sent `requests` data requests.
    void requestsSent(int64_t now, size_t requests) {
        if (requests == 0) return;
        if (awaited == 0) deadline = now + REPLY_HOLD_MAX_MICROS;
        awaited += requests;
    }
    // A reply to a data request came.
    void replyCame() {
        if (awaited > 0) --awaited;
    }
    // The controller woke at `now`: past the deadline, the replies still out
    // are no longer waited for (a slow sensor wakes the controller on its own).
    void wokeAt(int64_t now) {
        if (awaited > 0 && now >= deadline) awaited = 0;
    }
    // The wait before the next wake-up; timerWait as for the timers (-1 none).
    Wait next(int64_t now, int64_t timerWait) const {
        if (awaited == 0) return {1, timerWait};
        const int64_t holdLeft = std::max<int64_t>(deadline - now, 0);
        return {awaited, timerWait < 0 ? holdLeft : std::min(timerWait, holdLeft)};
    }
    size_t awaitedReplies() const { return awaited; }

private:
    size_t awaited = 0;
    int64_t deadline = 0;
};

#endif
