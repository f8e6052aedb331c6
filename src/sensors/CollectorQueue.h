#ifndef KELVO_SENSORS_COLLECTORQUEUE_H
#define KELVO_SENSORS_COLLECTORQUEUE_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

// The messages on their way to one collector connection, oldest first, and
// whether that collector keeps up. Whole messages go in; bytes come out in
// order, as many as the connection takes without waiting. Only the oldest
// message can be partly written, so the collector receives whole messages
// for as long as its connection lasts.
//
// Times are monotonic microseconds, given by the caller.
class CollectorQueue {
public:
    // Hands bytes to the connection without waiting: the count it took (0
    // when it takes none now), or -1 when the connection failed.
    using Writer = std::function<ssize_t(const iovec* parts, int count)>;

    // A collector whose queue holds more than this when an export starts
    // does not take its samples: it cannot keep up, and its backlog (and the
    // delay of its data) must not grow without end. Room for seconds of a
    // busy node's samples, beside what the connection itself buffers.
    static constexpr size_t BACKLOG_BYTES = 1024 * 1024;
    // No queue ever holds more, however large a sample.
    static constexpr size_t MAX_BYTES = 16 * 1024 * 1024;

    // A queue that takes the messages of a new sample while it holds at most
    // admitBytes, and never holds more than maxBytes.
    explicit CollectorQueue(size_t admitBytes = BACKLOG_BYTES, size_t maxBytes = MAX_BYTES)
        : admitLimit(admitBytes), maxLimit(maxBytes) {}

    // --- messages

    // Whether a message of `length` bytes may still be added.
    bool fits(size_t length) const { return pending.empty() || queuedBytes + length <= maxLimit; }
    void push(const char* message, size_t length, int64_t now);
    // Writes from the oldest message on until the writer takes no more or
    // nothing is left: the bytes written, or -1 when the writer failed.
    ssize_t writeTo(const Writer& writer, int64_t now);
    // Drops the messages not begun yet (a begun one stays to be finished);
    // returns how many were dropped.
    size_t dropUnbegun();
    // Forgets everything, a run of dropped samples included: the connection is gone.
    void clear();

    size_t bytes() const { return queuedBytes; }  // the unwritten rest of a begun message included
    size_t messages() const { return pending.size(); }
    bool empty() const { return pending.empty(); }
    bool oldestBegun() const { return headOffset != 0; }

    // --- keeping up

    // Decides, at the start of an export, whether the collector takes its
    // samples: only while its backlog is within admitBytes.
    void decideAdmission() { admitting = queuedBytes <= admitLimit; }
    bool admits() const { return admitting; }
    // Counts a sample the collector did not take, and takes no more until
    // the next decision; true when that begins a run of them (the moment to
    // say so).
    bool countDropped();
    // Once the queue is empty, ends a run of dropped samples: how many it
    // dropped (0 when no run was going on).
    uint32_t endDroppedRun() { return pending.empty() ? takeDroppedRun() : 0; }
    // Ends a run of dropped samples whatever the queue holds (the stop).
    uint32_t takeDroppedRun() { return std::exchange(droppedSamples, 0); }
    // In a run of dropped samples.
    bool behind() const { return droppedSamples != 0; }
    // Whether bytes have waited longer than limitMicros with none going out.
    bool stalled(int64_t now, int64_t limitMicros) const {
        return !pending.empty() && now - lastProgress > limitMicros;
    }

private:
    void consume(size_t written);

    size_t admitLimit;
    size_t maxLimit;
    std::deque<std::string> pending;
    size_t headOffset = 0;  // bytes of the oldest message already written
    size_t queuedBytes = 0;
    int64_t lastProgress = 0;  // bytes last went out, or the empty queue got a message
    bool admitting = true;
    uint32_t droppedSamples = 0;
};

#endif
