#ifndef KELVO_SENSORS_COLLECTORQUEUE_H
#define KELVO_SENSORS_COLLECTORQUEUE_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Where a collector that takes the samples exactly as fast as they come, on
// average, would be in their stream: the yardstick that tells a collector
// that keeps up from one that does not. It depends on the samples alone, so
// one serves every collector, and it costs a bounded amount per sample
// whatever the number of sensors or samples.
//
// The average rate is the sum over the sensors of what each sent over the
// last minute (two periods for a longer period): its bytes there over its
// samples times its period, or the time they are really apart when that is
// longer. A sensor heard from for less than that counts as spread over the
// whole minute unless its samples so far are alike (none more than twice
// another), as one sample, or a few that differ, tell little of its rate.
// Such a collector takes the stream in order at the rate known at each
// moment; one that never reads slower is never behind it.
//
// Times are monotonic microseconds, given by the caller.
class AveragePaceClock {
public:
    struct Times {
        int64_t arrivedAt = 0;
        int64_t period = 0;  // its sensor's period
        size_t bytes = 0;    // of the sample
        // The most bytes such a collector held waiting over the last
        // minute, this sample included: the largest round of samples.
        size_t roundBytes = 0;
        uint64_t offset = 0;  // where in the stream the sample begins
    };

    static constexpr int64_t WINDOW_MICROS = 60000000;

    // A new sample of `bytes` from `source` (its sensor), whose period is `period`.
    Times add(int64_t now, uint64_t source, size_t bytes, int64_t period);
    // When such a collector has taken the stream up to `offset`, should no
    // sample come meanwhile (a time already past when it has).
    int64_t reachesAt(uint64_t offset) const;
    // The average rate in bytes a second, as of the last sample.
    double bytesPerSecond() const { return rate * 1e6; }

private:
    // Samples of a source close together in time, kept as one, so that a
    // source keeps a bounded number however fast it sends.
    struct Stretch {
        int64_t first, last;  // when its first and last sample came
        size_t bytes;
        int64_t samples;
    };
    struct Source {
        std::deque<Stretch> stretches;  // its samples within its window
        size_t bytes = 0;               // of those samples
        int64_t samples = 0;
        int64_t period = 0;
        int64_t window = WINDOW_MICROS;
        int64_t firstAt = 0;  // heard from since
        size_t least = 0;     // the smallest and largest sample of its first window
        size_t most = 0;
        double rate = 0;  // its share of the average rate
    };
    // Takes the sample into its source and that source's share into the rate.
    void count(Source& s, int64_t now, size_t bytes, int64_t period);
    // Forgets the sources not heard from for their window; a look a second
    // at most, so that it costs little per sample.
    void forgetSilent(int64_t now);

    std::unordered_map<uint64_t, Source> sources;
    int64_t lookedForSilentAt = 0;
    double rate = 0;       // bytes a microsecond
    uint64_t arrived = 0;  // bytes of all samples
    double backlog = 0;    // of them, what such a collector had not taken after the last sample
    int64_t lastAt = 0;
    // The backlogs of the last minute that no later one reaches: the largest first.
    std::deque<std::pair<int64_t, double>> rounds;
};

// The samples on their way to one collector connection, oldest first (a
// sample: the messages of one sensor's reply). Bytes go out in order, as many
// as the connection takes without waiting, so the collector receives whole
// messages for as long as its connection lasts.
//
// The rule: a sample leaves the queue whole to the connection, or it is lost
// and counted once, with its cause. It is lost
//  - late: none of it went out, it is older than its limit (a few seconds,
//    or its sensor's period when that is longer), and a collector at the
//    average rate (AveragePaceClock) could have begun it;
//  - to the bound, when its messages do not fit (below);
//  - with the connection: what the queue holds and what the connection had
//    not had acknowledged when it is given up or the stop closes it, and
//    what comes while it is down;
//  - at the stop, which finishes only the sample going out, if it can.
// A late sample, or a bound that holds the largest round of the average pace
// reached, proves the collector below the average rate: until its queue is
// empty again its samples' age alone judges them, and a newer sample takes
// the room of its oldest whole samples not begun when it then fits whole.
// Otherwise a sample that does not fit keeps what it has queued and loses
// the rest. The sample going out is never cut but by the connection or the
// stop, so a collector that takes on average what it is sent loses nothing,
// however large one sample or round, up to the bound.
//
// Cost: samples wait in one list per limit, each in the order they came,
// so that only the oldest of each is looked at for lateness; a pass costs
// the number of distinct limits, and each sample a constant amount more,
// however many samples wait.
//
// Memory: the queue holds at most the larger of MAX_BYTES (16 MiB) and a
// quarter more than the largest round of the last minute, and never more
// than CEILING_FACTOR times MAX_BYTES (64 MiB).
class CollectorQueue {
public:
    // Hands bytes to the connection without waiting: the count it took (0
    // when it takes none now), or -1 when the connection failed.
    using Writer = std::function<ssize_t(const iovec* parts, int count)>;
    // A message's bytes, shared by the queues of every collector, so that
    // one more collector costs a reference per message, not a copy.
    using Bytes = std::shared_ptr<const std::string>;

    // How late a sample may be, at the least; also how long a collector
    // must go without a lost sample to count as caught up again.
    static constexpr int64_t STALE_MICROS = 5000000;
    // The bound a queue keeps to when rounds are small, and the most it
    // ever holds.
    static constexpr size_t MAX_BYTES = 16 * 1024 * 1024;
    static constexpr size_t CEILING_FACTOR = 4;

    // Why a sample was lost: each cause is told by lines of its own.
    enum class Cause { Late, Bound, Connection, Stop };
    struct Losses {
        uint32_t samples = 0;
        uint32_t inPart = 0;  // of them, part went out
    };

    explicit CollectorQueue(size_t maxBytes = MAX_BYTES, int64_t staleMicros = STALE_MICROS)
        : baseLimit(maxBytes), staleLimit(staleMicros), byteLimit(maxBytes) {}

    // --- samples in

    // The messages added from now on form a new sample, whose place on the
    // average pace is `times`.
    void beginSample(const AveragePaceClock::Times& times);
    // A sample judged by its age alone.
    void beginSample(int64_t now, int64_t period) { beginSample({now, period, 0, 0, 0}); }
    // The current sample has all its messages: once they went out, it went whole.
    void endSample();
    // Queues a message of the current sample, after `templateMessage` (a
    // template message, which is connection state and stays when its sample
    // goes) when one is given: both or neither. False, taking neither, once
    // the sample is lost.
    bool add(const Bytes& message, int64_t now, const Bytes& templateMessage = nullptr);
    // add() with bytes of its own.
    bool add(const char* message, size_t length, int64_t now, const char* templateMessage = nullptr,
             size_t templateLength = 0);
    // The current sample is lost: it takes no more messages.
    bool sampleLost() const { return currentLost; }
    // The queue lost it (late, or to the bound), not the connection.
    bool sampleDropped() const { return currentLost && currentDropped; }
    // It was lost to the bound while part of it stays queued or went out.
    bool sampleKeptInPart() const { return currentKeptInPart; }
    // The most the queue may hold while the current sample is added.
    size_t limitBytes() const { return byteLimit; }

    // --- bytes out

    // Writes from the oldest message on until the writer takes no more or
    // nothing is left (nothing while the connection waits for room): the
    // bytes written, or -1 when the writer failed.
    ssize_t writeTo(const Writer& writer, int64_t now);
    // Loses the samples that are late against `pace`, oldest first.
    void dropLate(int64_t now, const AveragePaceClock& pace);
    // When the next waiting sample is late; -1 when none can be.
    int64_t nextLateAt(const AveragePaceClock& pace) const;
    // The connection took less than it was offered: it has no room until
    // it says so (roomAgain), or a message comes to an empty queue.
    bool waitingForRoom() const { return noRoom; }
    void roomAgain() { noRoom = false; }
    // Whether bytes have waited longer than limitMicros with none going out.
    bool stalled(int64_t now, int64_t limitMicros) const { return !empty() && now - lastProgress > limitMicros; }
    // The first moment at which stalled(limitMicros) holds, should nothing go out.
    int64_t stalledAt(int64_t limitMicros) const { return lastProgress + limitMicros + 1; }
    // Whether the places of many samples handed to the connection are kept:
    // the connection's unacknowledged bytes would let it forget some.
    bool keepsManyHandedOver() const { return handedOver.size() >= forgetHandedOverAt; }
    // The connection holds `unacknowledged` bytes: the samples before them reached the collector.
    void acknowledged(size_t unacknowledged);

    // --- the connection ends

    // Loses everything queued, and the samples of the last `unacknowledged`
    // bytes handed to the connection: the connection is gone. Returns how
    // many samples that lost. A run of lost samples ends with it.
    uint32_t dropAll(size_t unacknowledged, Cause cause = Cause::Connection);
    // Of the samples handed to the connection not lost yet, how many lie
    // within its last `unacknowledged` bytes but not its last `unsent`:
    // sent, not acknowledged, so they may or may not arrive.
    uint32_t sentUnacknowledged(size_t unacknowledged, size_t unsent) const;
    // The collector misses the current sample as its connection is down.
    void missSample();
    // The samples lost with the connection, or missed while it was down,
    // since last asked.
    uint32_t takeMissed() { return std::exchange(missed, 0); }

    // --- the stop

    // What the stop keeps of the queue: the sample going out, or its
    // message going out, or nothing.
    enum class StopKeeps { BegunSample, BegunMessage, Nothing };
    // Loses all but what the stop keeps; returns the messages dropped.
    size_t dropAtStop(StopKeeps keep);
    // What the stop lost since last asked.
    Losses takeStopLosses() { return std::exchange(atStop, Losses{}); }

    // --- keeping up

    // Whether a run of lost samples (late, or to the bound) began since last asked.
    bool takeRunBegun() { return std::exchange(runBegun, false); }
    // In a run of lost samples.
    bool behind() const { return run.samples != 0; }
    // Whether the collector is judged by its samples' own age.
    bool belowTheRate() const { return judgedByAge; }
    // Ends a run once the collector has taken everything and lost nothing
    // for the stale limit: what it lost (none when no run ends).
    Losses endRunOnceCaughtUp(int64_t now);
    // Ends a run whatever the queue holds (the stop, a lost connection).
    Losses takeRun() { return std::exchange(run, Losses{}); }

    // Samples looked at for lateness or room so far: the work a pass costs.
    uint64_t samplesLookedAt() const { return looks; }
    size_t bytes() const { return queuedBytes; }  // the unwritten rest of a begun message included
    size_t messages() const { return queuedMessages; }
    bool empty() const { return queuedBytes == 0; }
    bool oldestBegun() const { return headOffset != 0; }
    // Part of a sample went out and some of its messages still wait.
    bool sampleInProgress() const { return !fifo.empty() && begun(fifo.front()) && !allSent(fifo.front()); }
    // The samples with messages waiting (the one in progress included).
    uint32_t waitingSamples() const;
    // The most the queue held since it was last empty, once it is empty
    // again (then counting starts anew); 0 while it holds anything.
    size_t takePeakOnceEmpty() { return empty() ? std::exchange(peakBytes, 0) : 0; }

private:
    struct Message {
        Bytes bytes;
        bool isTemplate;
    };
    struct Sample;
    using Samples = std::list<Sample>;
    using Place = Samples::iterator;
    struct Sample {
        uint64_t id;  // 0: the template messages of a lost sample, connection state
        int64_t arrivedAt;
        uint64_t offset;  // in the stream of the average pace
        int64_t limit;
        size_t size;  // of the whole sample, as it came
        std::vector<Message> messages;
        size_t sent = 0;         // messages handed to the connection whole
        size_t unsent = 0;       // bytes not handed to the connection
        uint64_t startedAt = 0;  // where in the stream its first byte went
        bool counted = false;    // lost: what it keeps still goes out
        // Its neighbours among the waiting samples of its limit (end: none);
        // only samples not begun that are not template messages alone wait there.
        Place older, newer;
        bool waits = false;
    };
    // The waiting samples of one limit, oldest first.
    struct Waiting {
        Place oldest, newest;
    };
    // Handed-over samples kept without asking the connection what it acknowledged.
    static constexpr size_t FEW_HANDED_OVER = 256;
    // Where a sample handed to the connection lies in the stream.
    struct HandedOver {
        uint64_t start, end;
        uint64_t id;
        bool counted;
    };

    // The one way a sample is lost: counted once, by its cause; true when
    // it was not counted before.
    bool lose(uint64_t id, bool& counted, bool inPart, Cause cause, int64_t now);
    // lose() for a queued sample, keeping the count of whole bytes.
    bool lose(Sample& s, bool inPart, Cause cause, int64_t now);
    // Loses the sample at `at` but for its template messages; returns the next position.
    Place drop(Place at, Cause cause, int64_t now);
    // Takes the sample out of its limit's list (it began, or it goes).
    void stopWaiting(Sample& s);
    Place erase(Place at);
    bool begun(const Sample& s) const { return &s == &fifo.front() && (s.sent != 0 || headOffset != 0); }
    bool allSent(const Sample& s) const { return s.sent == s.messages.size(); }
    bool isWholeSample(const Sample& s) const { return s.id != 0 && !s.counted && !begun(s); }
    int64_t lateAt(const Sample& s, const AveragePaceClock& pace) const;
    // Makes room for `length` more bytes of the current sample, as the
    // bound says; false when the sample loses them and its rest.
    bool makeRoom(size_t length, int64_t now);
    void consume(size_t taken, int64_t now);
    // Forgets the head once all of it went out, unless more of it may come.
    void retireSentHead();

    size_t baseLimit;
    int64_t staleLimit;
    size_t byteLimit;
    Samples fifo;
    std::map<int64_t, Waiting> waiting;  // by limit
    size_t headOffset = 0;  // bytes of the head's next message already written
    size_t queuedBytes = 0;
    size_t wholeBytes = 0;  // of the samples that are whole and not begun
    size_t queuedMessages = 0;
    size_t peakBytes = 0;
    uint64_t written = 0;      // bytes handed to the connection
    int64_t lastProgress = 0;  // bytes last went out, or the empty queue got a message
    std::deque<HandedOver> handedOver;
    size_t forgetHandedOverAt = FEW_HANDED_OVER;
    bool noRoom = false;
    AveragePaceClock::Times current;
    uint64_t currentId = 0;
    bool currentOpen = false;  // more of its messages may come
    bool currentLost = false;
    bool currentDropped = false;
    bool currentKeptInPart = false;
    bool judgedByAge = false;

    Losses run;
    bool runBegun = false;
    int64_t lastRunLoss = 0;
    uint32_t missed = 0;
    Losses atStop;
    mutable uint64_t looks = 0;
};

#endif
