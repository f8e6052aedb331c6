#ifndef KELVO_SENSORS_LATEPOLLEPISODE_H
#define KELVO_SENSORS_LATEPOLLEPISODE_H

#include <cstdint>

// Polls alternating late and on time under load are one episode: it ends only
// after this long of polls answered within their period, so such a sensor
// gets an opening and a closing line instead of a pair every few seconds.
constexpr int64_t LATE_EPISODE_PROMPT_SPAN_MICROS = 5000000;

// One sensor's episodes of late polls at a period of 1 s and less, where a
// due time that finds the data request unanswered skips the poll. The caller
// logs a line when an episode begins and one with its counts when it ends,
// by prompt answers or at the stop. Times are monotonic microseconds.
class LatePollEpisode {
public:
    enum class Event { None, Began, Ended };

    // A data request went out.
    void requestSent(int64_t now) {
        sentAt = now;
        requestCounted = false;
    }
    // A due time found the data request still unanswered: that poll is
    // skipped, and the request is late.
    Event dueWhileOut() {
        const bool began = !open;
        if (began) {
            open = true;
            skipped = 0;
            late = 0;
        }
        ++skipped;
        countRequestLate();
        promptSince = kNoStretch;
        return began ? Event::Began : Event::None;
    }
    // The data request was answered at `now`; `period` is the sensor's poll
    // period then.
    Event answered(int64_t now, int64_t period) {
        if (!open) return Event::None;
        if (now - sentAt > period) {
            // Late although no due time saw it: it counts, and the stretch of
            // prompt polls starts again.
            countRequestLate();
            promptSince = kNoStretch;
            return Event::None;
        }
        if (promptSince == kNoStretch) promptSince = sentAt;
        if (now - promptSince < LATE_EPISODE_PROMPT_SPAN_MICROS) return Event::None;
        open = false;
        return Event::Ended;
    }
    // The stop: an episode still open ends with it. Whether one was open.
    bool endAtStop() {
        const bool wasOpen = open;
        open = false;
        return wasOpen;
    }
    // Of the episode that is open or has just ended: the polls skipped, and
    // the requests that took longer than the period.
    uint64_t skippedPolls() const { return skipped; }
    uint64_t lateRequests() const { return late; }

private:
    static constexpr int64_t kNoStretch = -1;

    void countRequestLate() {
        if (requestCounted) return;
        requestCounted = true;
        ++late;
    }

    int64_t sentAt = 0;
    bool requestCounted = false;  // the request out is counted late already
    bool open = false;
    uint64_t skipped = 0;
    uint64_t late = 0;
    int64_t promptSince = kNoStretch;  // when the data request that began the prompt stretch went out
};

#endif
