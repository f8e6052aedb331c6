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
// whether that collector keeps up. Whole messages go in, grouped in samples
// (the messages of one sensor's reply); bytes come out in order, as many as
// the connection takes without waiting. Only the oldest message can be
// partly written, and it is never dropped, so the collector receives whole
// messages for as long as its connection lasts.
//
// Whether a collector keeps up is a matter of time, not of bytes: a sample
// that waited past its limit (a few seconds, or its sensor's period when
// that is longer) before any of it went out is stale, and goes whole; so does
// the rest of a sample that has not all gone out within its limit since it
// began (that sample is then incomplete, and counted so). While the sample
// going out is that old, new samples are not taken at all.
//
// Times are monotonic microseconds, given by the caller.
class CollectorQueue {
public:
    // Hands bytes to the connection without waiting: the count it took (0
    // when it takes none now), or -1 when the connection failed.
    using Writer = std::function<ssize_t(const iovec* parts, int count)>;

    // How long a sample may wait before any of it goes out, at the least;
    // also how long a collector must go without a dropped sample to count as
    // caught up again.
    static constexpr int64_t STALE_MICROS = 5000000;
    // No queue ever holds more, however large a sample.
    static constexpr size_t MAX_BYTES = 16 * 1024 * 1024;

    explicit CollectorQueue(size_t maxBytes = MAX_BYTES, int64_t staleMicros = STALE_MICROS)
        : maxLimit(maxBytes), staleLimit(staleMicros) {}

    // --- messages

    // The messages pushed from now on form a new sample, stale once it has
    // waited the longer of the queue's limit and `ownLimitMicros` (its
    // sensor's period) with none of it sent, or that long since it began
    // going out.
    void beginSample(int64_t now, int64_t ownLimitMicros);
    // Whether a message of `length` bytes may still be added.
    bool fits(size_t length) const { return pending.empty() || queuedBytes + length <= maxLimit; }
    // A template message is connection state: it stays when its sample goes.
    void push(const char* message, size_t length, int64_t now, bool isTemplate = false);
    // Writes from the oldest message on until the writer takes no more or
    // nothing is left: the bytes written, or -1 when the writer failed.
    ssize_t writeTo(const Writer& writer, int64_t now);
    // Drops the stale messages not begun, a sample's together: returns the
    // samples they belong to. The rest of the sample going out goes too when
    // it is stale, so that fresh ones follow within seconds; that sample is
    // then left incomplete (and counted so).
    uint32_t dropStale(int64_t now);
    // Drops what the current sample still has waiting, as the collector
    // does not take it (or it outgrew the queue): true when part of it went
    // out already (the collector then has it incomplete).
    bool abandonSample();
    // Whether the current sample was abandoned.
    bool sampleAbandoned() const { return abandonedSample == currentSample; }
    // Drops every sample none of which went out (the stop), so that only the
    // one going out is left to finish; returns the messages dropped.
    size_t dropUnbegun();
    // Drops every message not begun (the rest of the sample going out too);
    // returns how many.
    size_t dropAllButBegunMessage();
    // Forgets everything, a run of dropped samples included: the connection is gone.
    void clear();

    size_t bytes() const { return queuedBytes; }  // the unwritten rest of a begun message included
    size_t messages() const { return pending.size(); }
    bool empty() const { return pending.empty(); }
    bool oldestBegun() const { return headOffset != 0; }
    // Part of a sample went out and some of its messages still wait.
    bool sampleInProgress() const { return !pending.empty() && inProgress(pending.front()); }
    // The samples with messages waiting (the one in progress included).
    uint32_t waitingSamples() const;
    // The most the queue held since it was last empty, once it is empty
    // again (then counting starts anew); 0 while it holds anything.
    size_t takePeakOnceEmpty() { return pending.empty() ? std::exchange(peakBytes, 0) : 0; }
    // When the next waiting sample turns stale; -1 when none waits unbegun.
    int64_t nextStaleAt() const;

    // --- keeping up

    // Decides, at the start of an export, whether the collector takes new
    // samples: not while the sample going out has waited past its limit.
    void decideAdmission(int64_t now);
    bool admits() const { return admitting; }
    // Counts samples the collector did not take; true when that begins a
    // run of them (the moment to say so).
    bool countDropped(int64_t now, uint32_t samples = 1);
    // Ends a run of dropped samples once the collector has taken everything
    // and none was dropped for the stale limit: how many it dropped (0 when
    // no run ends).
    uint32_t endDroppedRun(int64_t now);
    // Ends a run of dropped samples whatever the queue holds (the stop, a
    // lost connection).
    uint32_t takeDroppedRun() {
        incompleteInRun = std::exchange(incompleteSamples, 0);
        return std::exchange(droppedSamples, 0);
    }
    // Of the run last ended, the samples cut short: part of each went out.
    uint32_t incompleteInLastRun() const { return incompleteInRun; }
    // In a run of dropped samples.
    bool behind() const { return droppedSamples != 0; }
    // Whether bytes have waited longer than limitMicros with none going out.
    bool stalled(int64_t now, int64_t limitMicros) const {
        return !pending.empty() && now - lastProgress > limitMicros;
    }
    // The first moment at which stalled(limitMicros) holds, should nothing go out.
    int64_t stalledAt(int64_t limitMicros) const { return lastProgress + limitMicros + 1; }

private:
    struct Message {
        std::string bytes;
        uint64_t sample;
        int64_t staleAt;  // queued, or its sample began going out, plus the limit
        int64_t limit;
        bool isTemplate;
    };

    void consume(size_t written, int64_t now);
    // Whether the message belongs to the sample whose bytes went out last.
    bool inProgress(const Message& m) const { return sentAny && m.sample == sentSample; }
    // Whether age may drop the message: not the one partly written, not a template message.
    bool droppable(const Message& m) const { return !m.isTemplate && !(&m == &pending.front() && headOffset != 0); }

    size_t maxLimit;
    int64_t staleLimit;
    std::deque<Message> pending;
    size_t headOffset = 0;  // bytes of the oldest message already written
    size_t queuedBytes = 0;
    size_t peakBytes = 0;
    int64_t lastProgress = 0;  // bytes last went out, or the empty queue got a message
    uint64_t currentSample = 0;
    uint64_t abandonedSample = UINT64_MAX;
    int64_t currentLimit = INT64_MAX / 4;  // messages pushed before any sample began never go stale
    int64_t currentStaleAt = INT64_MAX / 2;
    uint64_t sentSample = 0;  // the sample whose bytes went out last
    int64_t sentStaleAt = 0;  // and when its rest is stale
    uint64_t cutSample = 0;   // 1 + the last sample cut short (0: none)
    bool sentAny = false;
    bool admitting = true;
    uint32_t droppedSamples = 0;
    uint32_t incompleteSamples = 0;
    uint32_t incompleteInRun = 0;
    int64_t lastDrop = 0;
};

#endif
