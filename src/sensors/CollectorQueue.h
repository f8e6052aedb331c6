#ifndef KELVO_SENSORS_COLLECTORQUEUE_H
#define KELVO_SENSORS_COLLECTORQUEUE_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>

// Where a collector that takes the samples exactly as fast as they come, on
// average, would be with each of them: the yardstick by which a collector's
// queue tells a collector that keeps up from one that does not. It depends
// on the samples alone, so one serves every collector.
//
// The average rate is the sum over the sensors of what each sent over the
// last minute (two periods for a longer period), per time: its samples
// there times its period, or the time they are really apart when that is
// longer, or the whole minute for a sensor heard from for less than that,
// as its first samples tell little of its rate. Such a collector takes the
// samples in order at that rate: it could begin one once it has taken
// those before it, and it has finished it after its own bytes.
//
// Times are monotonic microseconds, given by the caller.
class AveragePaceClock {
public:
    struct Times {
        int64_t arrivedAt = 0;
        int64_t canBeginAt = 0;  // its first byte
        int64_t finishedAt = 0;  // its last byte
        int64_t period = 0;      // its sensor's period
        // The most bytes such a collector held waiting over the last minute,
        // this sample included: the largest round of samples.
        size_t roundBytes = 0;
        size_t bytes = 0;          // of the sample
        double averageRate = 0;    // bytes a microsecond
    };

    static constexpr int64_t WINDOW_MICROS = 60000000;

    // A new sample of `bytes` from `source` (its sensor), whose period is `period`.
    Times add(int64_t now, uint64_t source, size_t bytes, int64_t period);
    // The average rate in bytes a second, as of the last sample.
    double bytesPerSecond() const { return rate * 1e6; }

private:
    struct Source {
        std::deque<std::pair<int64_t, size_t>> samples;  // when, and how many bytes
        size_t bytes = 0;                                // of those samples
        int64_t period = 0;
    };
    // Bytes a microsecond of the sources heard from lately; sets longestWindow.
    double averageRate(int64_t now);
    // What such a collector still had to take just before `now`, had it
    // always read at `rate`: the most that came since any sample, less what
    // that rate took since.
    double backlogBefore(int64_t now) const;

    std::map<uint64_t, Source> sources;
    std::deque<std::pair<int64_t, size_t>> arrivals;  // every sample within longestWindow (two minutes at most)
    int64_t longestWindow = WINDOW_MICROS;
    double rate = 0;
    double largestRound = 0;
    int64_t largestRoundAt = 0;
};

// The messages on their way to one collector connection, oldest first, and
// whether that collector keeps up. Whole messages go in, grouped in samples
// (the messages of one sensor's reply); bytes come out in order, as many as
// the connection takes without waiting. Only the oldest message can be
// partly written, and it is never dropped, so the collector receives whole
// messages for as long as its connection lasts.
//
// Whether a collector keeps up is a matter of time, measured against the
// average pace (AveragePaceClock): each sample may be late by its limit (a
// few seconds, or its sensor's period when that is longer). A sample none
// of which went out by its limit after it could have begun is stale and
// goes whole; the rest of the sample going out goes only once it is later
// than its limit after it could have finished. A collector that takes on
// average what it is sent is never that late, however large one sample or
// round: it loses nothing. One that is slower loses samples, the oldest
// first. While one takes less than half the average rate over a limit's
// time with bytes waiting, its samples are judged by their own age as well,
// a limit after they came or began going out, and one its pace cannot take
// within its limit goes whole before it begins, so that after a burst it
// gets fresh samples within seconds once it keeps up.
//
// Memory: the queue holds at most the larger of MAX_BYTES (16 MiB) and a
// quarter more than the largest round of the last minute (the most a
// collector at the average pace held waiting), and never more than
// CEILING_FACTOR times MAX_BYTES (64 MiB), however large a sample or round.
// A message that would go past that takes the place of the oldest samples
// not begun, then of the rest of the sample going out; a sample larger than
// the bound takes no one's place: it keeps what fits and loses its rest.
//
// Every sample lost is counted once: dropped for its age or the bound (a
// run of drops), taken along by a connection that is given up (what the
// queue held, and what the connection had not had acknowledged), or missed
// while the connection was down.
class CollectorQueue {
public:
    // Hands bytes to the connection without waiting: the count it took (0
    // when it takes none now), or -1 when the connection failed.
    using Writer = std::function<ssize_t(const iovec* parts, int count)>;

    // How late a sample may be, at the least; also how long a collector
    // must go without a dropped sample to count as caught up again.
    static constexpr int64_t STALE_MICROS = 5000000;
    // The bound a queue keeps to when rounds are small, and the most it
    // ever holds.
    static constexpr size_t MAX_BYTES = 16 * 1024 * 1024;
    static constexpr size_t CEILING_FACTOR = 4;

    explicit CollectorQueue(size_t maxBytes = MAX_BYTES, int64_t staleMicros = STALE_MICROS)
        : baseLimit(maxBytes), staleLimit(staleMicros), byteLimit(maxBytes) {}

    // --- messages

    // The messages pushed from now on form a new sample, whose place on the
    // average pace is `times`.
    void beginSample(const AveragePaceClock::Times& times);
    // A sample that could begin, and be finished, now.
    void beginSample(int64_t now, int64_t ownLimitMicros) { beginSample({now, now, now, ownLimitMicros, 0, 0, 0}); }
    // The most the queue may hold while the current sample is pushed.
    size_t limitBytes() const { return byteLimit; }
    // Makes room for `length` more bytes of the current sample: drops the
    // oldest samples not begun, then the rest of the sample going out,
    // until they fit, unless the sample is larger than the bound. Returns
    // the samples dropped, and whether the bytes fit.
    std::pair<uint32_t, bool> makeRoom(size_t length);
    // Queues a message of the current sample; false, leaving it out, once
    // that sample is lost. A template message is connection state: it stays
    // when its sample goes.
    bool push(const char* message, size_t length, int64_t now, bool isTemplate = false);
    // Writes from the oldest message on until the writer takes no more or
    // nothing is left (nothing while the connection waits for room): the
    // bytes written, or -1 when the writer failed.
    ssize_t writeTo(const Writer& writer, int64_t now);
    // Drops the samples not begun that are stale, a sample's messages
    // together, and the rest of the sample going out once that is stale:
    // returns the samples dropped (that last one counted as incomplete).
    uint32_t dropStale(int64_t now);
    // The current sample cannot be held (it outgrew the queue): what of it
    // is queued stays, and the rest of it is not taken. True when the
    // collector then has it incomplete (part of it queued or sent).
    bool abandonSample();
    // Whether the current sample is lost to the collector (dropped, cut,
    // abandoned or missed): no more of it is taken.
    bool sampleLost() const { return lostSample == currentSample || missedSample == currentSample; }
    // Whether the queue, not the connection, lost the current sample.
    bool sampleAbandoned() const { return lostSample == currentSample; }
    // Drops every sample none of which went out (the stop), so that only the
    // one going out is left to finish; returns the messages dropped.
    size_t dropUnbegun();
    // Drops every message not begun (the rest of the sample going out too);
    // returns how many.
    size_t dropAllButBegunMessage();
    // Drops everything (the connection is gone): the samples lost with it
    // that were not counted yet, those of the last `unacknowledged` bytes
    // handed to it included.
    uint32_t dropAll(size_t unacknowledged = 0);
    // Forgets everything but the samples missed while the connection is
    // down: a run of dropped samples ends with the connection.
    void clear();

    size_t bytes() const { return queuedBytes; }  // the unwritten rest of a begun message included
    size_t messages() const { return pending.size(); }
    bool empty() const { return pending.empty(); }
    bool oldestBegun() const { return headOffset != 0; }
    // Part of a sample went out and some of its messages still wait.
    bool sampleInProgress() const { return !pending.empty() && inProgress(pending.front()); }
    // The samples with messages waiting (the one in progress included).
    uint32_t waitingSamples() const;
    // Of those, the ones none of which went out, not counted as lost yet.
    uint32_t unbegunSamples() const;
    // The most the queue held since it was last empty, once it is empty
    // again (then counting starts anew); 0 while it holds anything.
    size_t takePeakOnceEmpty() { return pending.empty() ? std::exchange(peakBytes, 0) : 0; }
    // When the next waiting sample turns stale; -1 when none can.
    int64_t nextStaleAt() const;

    // --- the connection's room

    // The connection took less than it was offered: it has no room until
    // it says so (roomAgain), or a message comes to an empty queue.
    bool waitingForRoom() const { return noRoom; }
    void roomAgain() { noRoom = false; }

    // --- keeping up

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
    // Judged by the age of its samples too: far below the average rate.
    bool judgedByAge() const { return slow; }
    // Whether bytes have waited longer than limitMicros with none going out.
    bool stalled(int64_t now, int64_t limitMicros) const {
        return !pending.empty() && now - lastProgress > limitMicros;
    }
    // The first moment at which stalled(limitMicros) holds, should nothing go out.
    int64_t stalledAt(int64_t limitMicros) const { return lastProgress + limitMicros + 1; }

    // --- the connection down

    // The collector misses the current sample as its connection is down:
    // true when that counts it (it was not counted yet).
    bool missSample();
    // Adds samples lost with the connection to those missed while it is down.
    void missSamples(uint32_t samples) { missedWhileDown += samples; }
    // The samples missed since the connection went down; counting starts anew.
    uint32_t takeMissed() { return std::exchange(missedWhileDown, 0); }

private:
    struct Message {
        std::string bytes;
        uint64_t sample;
        int64_t staleAt;  // not begun: when it could begin, plus the limit
        int64_t cutAt;    // going out: when it could be finished, plus the limit
        int64_t queuedAt;
        int64_t limit;
        bool isTemplate;
    };

    void consume(size_t taken, int64_t now);
    // A message of the sample went to the connection whole.
    void noteHandedOver(uint64_t sample);
    // Drops what is stale (dropStale without the pace).
    uint32_t dropLate(int64_t now);
    // Drops the samples not begun that the collector's pace cannot take within their limit.
    uint32_t dropTooLargeForPace();
    // Weighs the collector's pace against the average rate, once bytes waited a limit's time.
    void measurePace(int64_t now);
    // Whether the message belongs to the sample whose bytes went out last.
    bool inProgress(const Message& m) const { return sentAny && m.sample == sentSample; }
    // Whether the message may be dropped: not the one partly written, not a template message.
    bool droppable(const Message& m) const { return !m.isTemplate && !(&m == &pending.front() && headOffset != 0); }
    // When the message turns stale: -1 when never (not droppable, or its sample was cut already).
    int64_t staleTime(const Message& m) const;
    // The samples with messages waiting that `include` selects, not counted as lost yet.
    uint32_t uncountedSamples(const std::function<bool(const Message&)>& include) const;
    // Removes the droppable messages of the samples `drop` selects; the samples they belonged to.
    uint32_t dropSamples(const std::function<bool(const Message&)>& drop);
    // Cuts the rest of the sample going out: 1 when that counts it.
    uint32_t cutSampleInProgress();
    // A sample of the queue that is lost: the current one takes no more messages.
    void lose(uint64_t sample) {
        if (sample == currentSample) lostSample = sample;
    }
    bool counted(uint64_t sample) const {
        return cutSample == sample + 1 || lostSample == sample || missedSample == sample;
    }

    size_t baseLimit;
    int64_t staleLimit;
    size_t byteLimit;
    std::deque<Message> pending;
    size_t headOffset = 0;  // bytes of the oldest message already written
    uint64_t written = 0;    // bytes handed to the connection
    // Where in those bytes the last samples handed over end (the latest
    // few thousand, a sample once): what a connection that is given up may
    // take along.
    std::deque<std::pair<uint64_t, uint64_t>> handedOver;
    size_t queuedBytes = 0;
    size_t peakBytes = 0;
    int64_t lastProgress = 0;  // bytes last went out, or the empty queue got a message
    uint64_t currentSample = 0;
    // Messages pushed before any sample began never go stale.
    int64_t currentStaleAt = INT64_MAX / 2;
    int64_t currentCutAt = INT64_MAX / 2;
    int64_t currentArrivedAt = 0;
    int64_t currentLimit = INT64_MAX / 4;
    size_t currentBytes = 0;  // the current sample's size, as its sensor said
    uint64_t sentSample = 0;  // the sample whose bytes went out last
    int64_t sentBeganAt = 0;  // and when its first byte went
    uint64_t cutSample = 0;   // 1 + the last sample cut short (0: none)
    uint64_t lostSample = UINT64_MAX;    // the last sample the queue lost
    uint64_t missedSample = UINT64_MAX;  // the last sample the connection missed
    bool sentAny = false;
    bool noRoom = false;
    // The collector's pace while bytes wait: marks of (time, bytes written)
    // a quarter limit apart, the oldest a limit old or more.
    std::deque<std::pair<int64_t, uint64_t>> paceMarks;
    double averageRate = 0;  // of the last sample, bytes a microsecond
    double pace = 0;         // over the last limit, bytes a microsecond
    bool slow = false;
    uint32_t droppedSamples = 0;
    uint32_t incompleteSamples = 0;
    uint32_t incompleteInRun = 0;
    uint32_t missedWhileDown = 0;
    int64_t lastDrop = 0;
};

#endif
