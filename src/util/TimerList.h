#ifndef KELVO_UTIL_TIMERLIST_H
#define KELVO_UTIL_TIMERLIST_H

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <utility>

#include "util/Heap.h"

// Periodic and one-shot timers ordered by due time. Due times are on the
// monotonic clock, so setting the wall clock neither stalls nor bursts the
// timers. A late periodic timer keeps its phase: it is re-armed one period
// after its previous due time, so it fires once per missed period.
template <class T, class Compare = std::less<T>>
class TimerList {
public:
    // Returns "now"; tests substitute a fake clock.
    using TimeSource = std::function<timeval()>;

    struct TimerEvent {
        timeval timeout;  // due time, microseconds 0..999999
        uint64_t period;  // microseconds between due times; 0 = one-shot
        T object;
    };

    // Earlier due time first; equal due times in the order of their objects.
    struct timerIsBefore_t {
        Compare comp;
        bool operator()(const TimerEvent& a, const TimerEvent& b) const {
            if (a.timeout.tv_sec != b.timeout.tv_sec) return a.timeout.tv_sec < b.timeout.tv_sec;
            if (a.timeout.tv_usec != b.timeout.tv_usec) return a.timeout.tv_usec < b.timeout.tv_usec;
            return comp(a.object, b.object);
        }
    };

    static timeval monotonicNow() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        timeval tv;
        tv.tv_sec = ts.tv_sec;
        tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
        return tv;
    }

    explicit TimerList(const Compare& c = Compare(), TimeSource source = monotonicNow)
        : timerHeap(timerIsBefore_t{c}), now(std::move(source)) {}

    void setTimeSource(TimeSource source) { now = std::move(source); }

    // A periodic timer re-armed within this many microseconds of another
    // timer of the same period takes that one's due time, so timers armed a
    // few milliseconds apart (sensors answering their start at different
    // moments) fall due together from then on. 0 (the default): never. Only
    // periods of more than twice the window are aligned.
    void setPhaseAlignment(uint64_t windowMicros) { alignWindow = windowMicros; }

    uint64_t addPeriodicEvent(uint64_t timeoutMicros, uint64_t period, const T& obj) {
        TimerEvent ev{advanceEventTime(now(), timeoutMicros), period, obj};
        return timerHeap.insert(ev);
    }

    uint64_t addEvent(uint64_t timeoutMicros, const T& obj) { return addPeriodicEvent(timeoutMicros, 0, obj); }

    // Microseconds until the earliest due time (negative when overdue); the
    // smallest int64 value when there is no timer.
    int64_t getWaitTime() const {
        if (timerHeap.empty()) return std::numeric_limits<int64_t>::min();
        uint64_t id;
        return subTime(timerHeap.top(id).timeout, now());
    }

    // Takes the earliest timer (the list must not be empty), re-arms it under
    // the same id when periodic, and returns its object.
    T getTopEvent(uint64_t& id) {
        TimerEvent ev = timerHeap.top(id);
        timerHeap.pop();
        if (ev.period != 0) {
            ev.timeout = advanceEventTime(ev.timeout, ev.period);
            alignPhase(ev);
            timerHeap.reInsert(ev, id);
        }
        return ev.object;
    }

    // Fires together every timer due within slackMicros from now, so timers a
    // few milliseconds apart cost one wake-up: hands each object to fire, at
    // most once per timer and call (a late periodic timer catches up over the
    // calls that follow), and returns how many fired.
    template <class Fire>
    size_t fireDueWithin(uint64_t slackMicros, Fire fire) {
        const timeval limit = advanceEventTime(now(), slackMicros);
        size_t fired = 0;
        // Re-armed timers go back into the heap; counting bounds the pass.
        for (size_t turns = timerHeap.size(); turns > 0 && !timerHeap.empty(); --turns) {
            uint64_t id = 0;
            if (subTime(timerHeap.top(id).timeout, limit) > 0) break;
            fire(getTopEvent(id));
            ++fired;
        }
        return fired;
    }

    bool remove(uint64_t id) { return timerHeap.remove(id); }
    bool empty() const { return timerHeap.empty(); }
    // Removes every timer; the objects are not touched.
    void clear() { timerHeap.clear(); }

private:
    static timeval advanceEventTime(const timeval& t, uint64_t micros) {
        uint64_t usec = static_cast<uint64_t>(t.tv_usec) + micros;
        timeval r;
        r.tv_sec = t.tv_sec + static_cast<time_t>(usec / 1000000);
        r.tv_usec = static_cast<suseconds_t>(usec % 1000000);
        return r;
    }

    static int64_t subTime(const timeval& a, const timeval& b) {
        return static_cast<int64_t>(a.tv_sec - b.tv_sec) * 1000000 + (a.tv_usec - b.tv_usec);
    }

    // Moves ev's due time onto the closest due time of a same-period timer
    // within the alignment window.
    void alignPhase(TimerEvent& ev) const {
        if (alignWindow == 0 || ev.period <= 2 * alignWindow) return;
        const int64_t window = static_cast<int64_t>(alignWindow);
        int64_t best = window + 1;
        timeval target = ev.timeout;
        timerHeap.forEach([&](const TimerEvent& other) {
            if (other.period != ev.period) return;
            const int64_t offset = subTime(other.timeout, ev.timeout);
            const int64_t distance = offset < 0 ? -offset : offset;
            if (distance < best) {
                best = distance;
                target = other.timeout;
            }
        });
        ev.timeout = target;
    }

    Heap<TimerEvent, timerIsBefore_t> timerHeap;
    TimeSource now;
    uint64_t alignWindow = 0;
};

#endif
