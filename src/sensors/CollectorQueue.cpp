/*
 * Paces samples against an average collector and queues them for one connection, giving up those
 * that come too late or do not fit. AveragePaceClock::add turns a sample into Times, which
 * beginSample stores; add then queues its messages, writeTo hands bytes out, and consume moves
 * finished samples to handedOver until acknowledged forgets them. Losses go through lose, which
 * keeps a sample from being counted twice. The byte and message counters, the fifo and the
 * per-limit waiting lists describe the same samples and must change together. Nothing here locks,
 * so calls on one object must not overlap.
 */
#include "sensors/CollectorQueue.h"

#include <algorithm>

namespace {

// Messages handed to the connection in one call.
constexpr int MAX_PARTS = 64;
// No time on the average pace lies further ahead than this (a day).
constexpr double LONGEST_WAIT_MICROS = 86400e6;
// A source polled more often than this is taken at this period.
constexpr int64_t SHORTEST_PERIOD_MICROS = 1000;
// Far enough in the future that adding a limit cannot overflow.
constexpr int64_t NEVER = INT64_MAX / 2;
// How often the average pace looks for sensors gone silent.
constexpr int64_t SILENT_LOOK_MICROS = 1000000;
// Samples of a source closer together than this share of its window are kept as one.
constexpr int64_t STRETCHES_PER_WINDOW = 64;

// Both operands are capped first: at most INT64_MAX / 2 plus INT64_MAX / 4, so the sum cannot
// overflow even for a huge limit.
int64_t later(int64_t at, int64_t micros) { return std::min(at, NEVER) + std::min(micros, NEVER / 2); }

int64_t after(int64_t now, double micros) {
    // The clamp comes before the cast, because converting a double beyond the int64_t range is
    // undefined.
    return now + static_cast<int64_t>(std::min(std::max(micros, 0.0), LONGEST_WAIT_MICROS));
}

}  // namespace

// ---------------------------------------------------------------- the average pace

AveragePaceClock::Times AveragePaceClock::add(int64_t now, uint64_t source, size_t bytes, int64_t period) {
    // Drains the backlog at the rate that held since the last sample, so this must run before
    // count changes the rate. At 2 bytes a microsecond, a backlog of 500 is 300 after 100
    // microseconds.
    backlog = std::max(0.0, backlog - rate * static_cast<double>(now - lastAt));
    lastAt = now;
    // Runs before the lookup, so a source back after a long silence can start anew, with a fresh
    // firstAt, least and most. It also means that no source without a stretch is ever looked at.
    forgetSilent(now);
    const auto found = sources.try_emplace(source);
    Source& s = found.first->second;
    if (found.second) {
        s.firstAt = now;
        s.least = s.most = bytes;
    }
    count(s, now, bytes, period);

    Times times;
    times.arrivedAt = now;
    times.period = period;
    times.bytes = bytes;
    // The offset is taken before arrived grows, so it marks the sample's first byte in the stream.
    times.offset = arrived;
    arrived += bytes;
    backlog += static_cast<double>(bytes);
    while (!rounds.empty() && rounds.back().second <= backlog) rounds.pop_back();
    // The deque stays strictly falling from front to back: backlogs of 50, 30 and 40 leave 50 and
    // 40, as 30 can no longer be the largest. The entry added here has age zero, so the trimming
    // that follows never empties the deque.
    rounds.emplace_back(now, backlog);
    while (now - rounds.front().first >= WINDOW_MICROS) rounds.pop_front();
    times.roundBytes = static_cast<size_t>(rounds.front().second);
    return times;
}

int64_t AveragePaceClock::reachesAt(uint64_t offset) const {
    // The pace has taken arrived minus backlog bytes. With 1000 arrived and a backlog of 300 it
    // stands at 700, so offset 900 is 200 bytes ahead, or 100 microseconds after lastAt at a rate
    // of 2.
    const double ahead = static_cast<double>(offset) - (static_cast<double>(arrived) - backlog);
    if (ahead <= 0) return lastAt;
    return rate > 0 ? after(lastAt, ahead / rate) : NEVER;
}

void AveragePaceClock::count(Source& s, int64_t now, size_t bytes, int64_t period) {
    s.period = std::max(period, SHORTEST_PERIOD_MICROS);
    // A period of 45 s gives a window of 90 s, while one of 20 s keeps the 60 s window.
    s.window = std::max(WINDOW_MICROS, s.period > WINDOW_MICROS / 2 ? 2 * s.period : 0);
    // The age is measured from the first sample of the stretch, not its last; otherwise a steady
    // fast source would extend one stretch for ever and it would never leave the window. For a 60
    // s window a stretch covers less than 937500 microseconds.
    if (!s.stretches.empty() && now - s.stretches.back().first < s.window / STRETCHES_PER_WINDOW) {
        Stretch& last = s.stretches.back();
        last.last = now;
        last.bytes += bytes;
        ++last.samples;
    } else {
        s.stretches.push_back({now, now, bytes, 1});
    }
    s.bytes += bytes;
    ++s.samples;
    // Samples a window old have left it; the one just come stays.
    while (now - s.stretches.front().last >= s.window) {
        s.bytes -= s.stretches.front().bytes;
        s.samples -= s.stretches.front().samples;
        s.stretches.pop_front();
    }
    // These two never shrink back when samples leave the window; that does no harm, as their
    // comparison matters only during the source's first window.
    s.least = std::min(s.least, bytes);
    s.most = std::max(s.most, bytes);
    const int64_t count = s.samples;
    int64_t interval = s.period;
    // There is one gap fewer than samples. Three samples at 0, 10 and 30 s with a 10 s period are
    // 15 s apart, which gives a span of 45 s.
    if (count > 1) interval = std::max(interval, (s.stretches.back().last - s.stretches.front().first) / (count - 1));
    double span = static_cast<double>(count) * static_cast<double>(interval);
    const bool alike = count > 1 && s.most <= 2 * s.least;
    // One sample of 6000 bytes with a 10 s period is spread over 60 s, so it counts as 100 bytes a
    // second. A second one of the same size makes them alike, and 12000 bytes over 20 s count as
    // 600.
    if (now - s.firstAt < s.window && !alike) span = std::max(span, static_cast<double>(s.window));
    const double share = static_cast<double>(s.bytes) / span;
    // Swaps the source's old share for its new one without summing over the sources, so s.rate
    // must still hold the old share here. The floor absorbs rounding below zero.
    rate = std::max(0.0, rate + share - s.rate);
    s.rate = share;
}

void AveragePaceClock::forgetSilent(int64_t now) {
    if (now - lookedForSilentAt < SILENT_LOOK_MICROS) return;
    lookedForSilentAt = now;
    for (auto it = sources.begin(); it != sources.end();) {
        if (now - it->second.stretches.back().last < it->second.window) {
            ++it;
            continue;
        }
        rate = std::max(0.0, rate - it->second.rate);
        it = sources.erase(it);
    }
    // What adding and taking away left of no source at all.
    if (sources.empty()) rate = 0;
}

// ---------------------------------------------------------------- samples in

void CollectorQueue::beginSample(const AveragePaceClock::Times& times) {
    // Closes the previous sample first, since an open one stays at the head even when all its
    // bytes went out.
    endSample();
    // Raised before use, so that ids start at 1 and 0 stays free to mark leftover template
    // messages.
    ++currentId;
    currentOpen = true;
    current = times;
    currentLost = false;
    currentDropped = false;
    currentKeptInPart = false;
    // With the default base of 16 MiB, a round of 20 MiB gives a limit of 25 MiB, and one of 100
    // MiB is held to 64 MiB.
    const size_t round = times.roundBytes + times.roundBytes / 4;
    byteLimit = std::min(std::max(round, baseLimit), baseLimit * CEILING_FACTOR);
}

void CollectorQueue::endSample() {
    currentOpen = false;
    retireSentHead();
}

bool CollectorQueue::add(const char* message, size_t length, int64_t now, const char* templateMessage,
                         size_t templateLength) {
    const Bytes templateBytes =
        templateMessage != nullptr ? std::make_shared<const std::string>(templateMessage, templateLength) : nullptr;
    return add(std::make_shared<const std::string>(message, length), now, templateBytes);
}

bool CollectorQueue::add(const Bytes& message, int64_t now, const Bytes& templateMessage) {
    if (currentLost || !currentOpen) return false;
    const size_t length = message->size();
    const size_t templateLength = templateMessage != nullptr ? templateMessage->size() : 0;
    // Room is asked for the template and the message together, so that neither is queued without
    // the other.
    if (!makeRoom(length + templateLength, now)) return false;
    if (length + templateLength == 0) return true;
    if (empty()) {
        // A stall is counted from the moment bytes wait.
        lastProgress = now;
        // Bytes for an idle connection: worth one try.
        noRoom = false;
    }
    // The entry is made with the first message, not in beginSample, so a sample without messages
    // never enters the queue.
    if (fifo.empty() || fifo.back().id != currentId) {
        const int64_t limit = std::max(staleLimit, current.period);
        // The waiting lists keep iterators into fifo, which relies on std::list leaving them valid
        // when other elements come and go.
        const Place at = fifo.insert(fifo.end(), Sample{currentId, current.arrivedAt, current.offset, limit,
                                                        current.bytes, {}, 0, 0, 0, false, fifo.end(), fifo.end(),
                                                        true});
        Waiting& w = waiting.try_emplace(limit, Waiting{fifo.end(), fifo.end()}).first->second;
        at->older = w.newest;
        (w.newest != fifo.end() ? w.newest->newer : w.oldest) = at;
        w.newest = at;
    }
    Sample& s = fifo.back();
    if (templateLength != 0) s.messages.push_back({templateMessage, true});
    if (length != 0) s.messages.push_back({message, false});
    // The bytes must be in unsent before they join wholeBytes, because a later loss or start
    // subtracts the whole of unsent from it. A sample already begun adds nothing there.
    s.unsent += length + templateLength;
    if (isWholeSample(s)) wholeBytes += length + templateLength;
    queuedMessages += (templateLength != 0 ? 1 : 0) + (length != 0 ? 1 : 0);
    queuedBytes += length + templateLength;
    peakBytes = std::max(peakBytes, queuedBytes);
    return true;
}

bool CollectorQueue::makeRoom(size_t length, int64_t now) {
    // An empty queue takes a message whatever its size.
    if (empty() || queuedBytes + length <= byteLimit) return true;
    // A collector at the average rate never holds more than its largest
    // round: reaching a bound that holds that round, a collector is below the rate.
    if (current.roundBytes + current.roundBytes / 8 <= byteLimit) judgedByAge = true;
    // The current sample's entry can only be the last one. Say 90 bytes are queued, 10 of them its
    // own, and whole samples make up 70 including those 10: then 20 bytes cannot be given up.
    // Counting current.bytes as well avoids sacrificing old samples for one whose full size would
    // not fit.
    const bool own = !fifo.empty() && fifo.back().id == currentId;
    const size_t ownBytes = own ? fifo.back().unsent : 0;
    // What no room is taken from: all but the whole samples of others.
    const size_t kept = queuedBytes - ownBytes - (wholeBytes - (own && isWholeSample(fifo.back()) ? ownBytes : 0));
    // Only a collector below the rate gives its oldest samples up for newer ones.
    if (!belowTheRate() || kept + std::max(ownBytes + length, current.bytes) > byteLimit) {
        // Its part that went out or stays queued still goes.
        currentKeptInPart = own;
        // With an entry, the loss must also be marked there and taken out of wholeBytes; without
        // one, the current sample's own flag is enough. The part queued still goes out, hence
        // inPart.
        if (own)
            lose(fifo.back(), true, Cause::Bound, now);
        else
            lose(currentId, currentLost, false, Cause::Bound, now);
        return false;
    }
    for (Place it = fifo.begin(); queuedBytes + length > byteLimit && it != fifo.end(); ++looks)
        it = isWholeSample(*it) && it->id != currentId ? drop(it, Cause::Bound, now) : std::next(it);
    return true;
}

// ---------------------------------------------------------------- bytes out

ssize_t CollectorQueue::writeTo(const Writer& writer, int64_t now) {
    size_t total = 0;
    while (!empty() && !noRoom) {
        iovec parts[MAX_PARTS];
        int count = 0;
        size_t offered = 0;
        for (auto s = fifo.begin(); s != fifo.end() && count < MAX_PARTS; ++s) {
            for (size_t m = s->sent; m < s->messages.size() && count < MAX_PARTS; ++m, ++count) {
                // Only the very first part can be partly written, so the offset applies to it
                // alone.
                const size_t skip = count == 0 ? headOffset : 0;
                const std::string& bytes = *s->messages[m].bytes;
                // iovec has no const pointer. The writer must only read, as the same bytes may be
                // shared with other queues.
                parts[count].iov_base = const_cast<char*>(bytes.data() + skip);
                parts[count].iov_len = bytes.size() - skip;
                offered += parts[count].iov_len;
            }
        }
        const ssize_t taken = writer(parts, count);
        // Bytes taken in earlier rounds of this loop are already consumed, though the result is
        // then -1.
        if (taken < 0) return -1;
        if (taken > 0) {
            consume(static_cast<size_t>(taken), now);
            total += static_cast<size_t>(taken);
            lastProgress = now;
        }
        noRoom = static_cast<size_t>(taken) < offered;
    }
    return static_cast<ssize_t>(total);
}

void CollectorQueue::consume(size_t taken, int64_t now) {
    queuedBytes -= taken;
    while (taken > 0 && !fifo.empty()) {
        Sample& s = fifo.front();
        // Its first byte goes out now. The bookkeeping must precede any change to sent or
        // headOffset, since isWholeSample turns false once the sample has begun.
        if (s.sent == 0 && headOffset == 0) {
            s.startedAt = written;
            if (isWholeSample(s)) wholeBytes -= s.unsent;
            stopWaiting(s);
        }
        Bytes& bytes = s.messages[s.sent].bytes;
        const size_t rest = bytes->size() - headOffset;
        if (taken < rest) {
            headOffset += taken;
            written += taken;
            s.unsent -= taken;
            return;
        }
        taken -= rest;
        written += rest;
        s.unsent -= rest;
        headOffset = 0;
        // Drops this queue's reference early but keeps the slot, so that sent remains a valid
        // index into messages.
        bytes.reset();
        ++s.sent;
        --queuedMessages;
        retireSentHead();
    }
    // It took everything it was given: it has caught up.
    if (empty()) judgedByAge = false;
}

void CollectorQueue::retireSentHead() {
    // An open sample stays even when all was sent, so later messages join its entry. It is the
    // last in the queue, so nothing is written after it and written is still its end when it
    // retires.
    while (!fifo.empty() && allSent(fifo.front()) && !(currentOpen && fifo.front().id == currentId)) {
        const Sample& s = fifo.front();
        if (s.id != 0) handedOver.push_back({s.startedAt, written, s.id, s.counted});
        erase(fifo.begin());
    }
}

int64_t CollectorQueue::lateAt(const Sample& s, const AveragePaceClock& pace) const {
    ++looks;
    const int64_t old = later(s.arrivedAt, s.limit);
    // With a limit of 5 s and the pace reaching the sample 8 s after it came, it is late at 8 s,
    // but at 5 s once judged by age.
    return judgedByAge ? old : std::max(old, pace.reachesAt(s.offset));
}

void CollectorQueue::dropLate(int64_t now, const AveragePaceClock& pace) {
    // A connection full now that was slower than the average rate shows the collector below it.
    // A first sample found late judges the rest by their age: a second look then.
    for (int look = 0; look < 2; ++look) {
        const bool byAge = judgedByAge;
        for (auto w = waiting.begin(); w != waiting.end();) {
            // drop unlinks the sample and so moves oldest on, which lets the loop advance. With
            // arrival times and offsets rising along a list, nothing behind a sample still in time
            // can be late.
            while (w->second.oldest != fifo.end() && lateAt(*w->second.oldest, pace) <= now)
                drop(w->second.oldest, Cause::Late, now);
            w = w->second.oldest == fifo.end() ? waiting.erase(w) : std::next(w);
        }
        if (byAge == judgedByAge) return;
    }
}

int64_t CollectorQueue::nextLateAt(const AveragePaceClock& pace) const {
    int64_t next = -1;
    for (const auto& w : waiting) {
        if (w.second.oldest == fifo.end()) continue;
        const int64_t at = lateAt(*w.second.oldest, pace);
        if (next < 0 || at < next) next = at;
    }
    return next;
}

void CollectorQueue::acknowledged(size_t unacknowledged) {
    // Capped so the subtraction cannot wrap. With 1000 bytes written and 300 unacknowledged,
    // samples ending at or before 700 have arrived.
    const uint64_t reached = written - std::min<uint64_t>(unacknowledged, written);
    while (!handedOver.empty() && handedOver.front().end <= reached) handedOver.pop_front();
    // The next threshold is twice what remains, at least 256: with 400 left it is 800, so the cost
    // of asking the connection stays small per sample.
    forgetHandedOverAt = std::max(FEW_HANDED_OVER, 2 * handedOver.size());
}

// ---------------------------------------------------------------- losing samples

bool CollectorQueue::lose(uint64_t id, bool& counted, bool inPart, Cause cause, int64_t now) {
    if (counted) return false;
    counted = true;
    // Marking the current sample lost makes add refuse the rest of its messages.
    if (id == currentId) {
        currentLost = true;
        currentDropped = cause == Cause::Late || cause == Cause::Bound;
    }
    switch (cause) {
        case Cause::Late:
        case Cause::Bound:
            runBegun = runBegun || run.samples == 0;
            ++run.samples;
            run.inPart += inPart ? 1 : 0;
            lastRunLoss = now;
            // Later than a collector at the average rate could be: it is below that rate.
            if (cause == Cause::Late) judgedByAge = true;
            break;
        case Cause::Connection:
            ++missed;
            break;
        case Cause::Stop:
            ++atStop.samples;
            atStop.inPart += inPart ? 1 : 0;
            break;
    }
    return true;
}

bool CollectorQueue::lose(Sample& s, bool inPart, Cause cause, int64_t now) {
    // Must come before the sample is marked as counted, because a counted sample no longer passes
    // isWholeSample.
    if (isWholeSample(s)) wholeBytes -= s.unsent;
    return s.id != 0 && lose(s.id, s.counted, inPart, cause, now);
}

CollectorQueue::Place CollectorQueue::drop(Place at, Cause cause, int64_t now) {
    // Comes before unsent shrinks below, as lose takes the full unsent out of wholeBytes. Samples
    // dropped here have not begun, so every message still holds its bytes.
    lose(*at, false, cause, now);
    stopWaiting(*at);
    std::vector<Message> templates;
    for (Message& m : at->messages) {
        if (m.isTemplate) {
            templates.push_back(std::move(m));
            continue;
        }
        queuedBytes -= m.bytes->size();
        at->unsent -= m.bytes->size();
        --queuedMessages;
    }
    if (templates.empty()) return erase(at);
    // Template messages are connection state: they still go.
    at->id = 0;
    at->messages = std::move(templates);
    return std::next(at);
}

void CollectorQueue::stopWaiting(Sample& s) {
    // Makes a repeated call harmless: consume, drop and erase may each unlink the same sample.
    if (!s.waits) return;
    s.waits = false;
    // An emptied list stays until dropLate passes it.
    Waiting& w = waiting.find(s.limit)->second;
    (s.older != fifo.end() ? s.older->newer : w.oldest) = s.newer;
    (s.newer != fifo.end() ? s.newer->older : w.newest) = s.older;
}

CollectorQueue::Place CollectorQueue::erase(Place at) {
    // Unlinked first, or its neighbours would keep iterators to a destroyed element.
    stopWaiting(*at);
    return fifo.erase(at);
}

uint32_t CollectorQueue::dropAll(size_t unacknowledged, Cause cause) {
    const uint64_t reached = written - std::min<uint64_t>(unacknowledged, written);
    uint32_t lost = 0;
    // With everything past byte 700 unacknowledged, a sample from 600 to 900 is lost in part, one
    // from 750 to 800 is lost entirely, and one ending at 700 arrived.
    for (HandedOver& h : handedOver)
        if (h.end > reached && lose(h.id, h.counted, h.start < reached, cause, 0)) ++lost;
    for (Sample& s : fifo)
        if (s.id != 0 && lose(s.id, s.counted, begun(s) && s.startedAt < reached, cause, 0)) ++lost;
    fifo.clear();
    waiting.clear();
    handedOver.clear();
    forgetHandedOverAt = FEW_HANDED_OVER;
    headOffset = 0;
    queuedBytes = 0;
    wholeBytes = 0;
    queuedMessages = 0;
    peakBytes = 0;
    noRoom = false;
    judgedByAge = false;
    return lost;
}

uint32_t CollectorQueue::sentUnacknowledged(size_t unacknowledged, size_t unsent) const {
    const uint64_t acknowledgedTo = written - std::min<uint64_t>(unacknowledged, written);
    const uint64_t sentTo = written - std::min<uint64_t>(unsent, written);
    // With 1000 bytes written, 400 unacknowledged and 100 unsent, samples ending after 600 and up
    // to 900 count.
    return static_cast<uint32_t>(std::count_if(handedOver.begin(), handedOver.end(), [&](const HandedOver& h) {
        return !h.counted && h.end > acknowledgedTo && h.end <= sentTo;
    }));
}

// Calling this again for the same sample adds nothing, as currentLost is already set.
void CollectorQueue::missSample() { lose(currentId, currentLost, false, Cause::Connection, 0); }

size_t CollectorQueue::dropAtStop(StopKeeps keep) {
    const size_t before = queuedMessages;
    auto it = fifo.begin();
    if (it != fifo.end() && begun(*it) && keep != StopKeeps::Nothing) {
        Sample& head = *it++;
        const size_t kept =
            keep == StopKeeps::BegunSample ? head.messages.size() : head.sent + (headOffset != 0 ? 1 : 0);
        if (kept < head.messages.size()) {
            lose(head, true, Cause::Stop, 0);
            // With five messages, two sent and 40 of 100 bytes of the third written, keeping the
            // begun message keeps three slots and 60 bytes. Between two messages nothing is left
            // to send, and the head can retire below.
            const size_t keptBytes = kept > head.sent ? head.messages[head.sent].bytes->size() - headOffset : 0;
            queuedBytes -= head.unsent - keptBytes;
            head.unsent = keptBytes;
            queuedMessages -= head.messages.size() - kept;
            head.messages.resize(kept);
        }
    }
    while (it != fifo.end()) {
        lose(*it, begun(*it), Cause::Stop, 0);
        queuedBytes -= it->unsent;
        queuedMessages -= it->messages.size() - it->sent;
        // The offset belongs to the erased head; left set, it would make the next sample look
        // begun and skip its first bytes.
        if (begun(*it)) headOffset = 0;
        it = erase(it);
    }
    retireSentHead();
    return before - queuedMessages;
}

// ---------------------------------------------------------------- keeping up

CollectorQueue::Losses CollectorQueue::endRunOnceCaughtUp(int64_t now) {
    // An empty result means that the run goes on or that there was none; the losses stay in run
    // until all three conditions are met.
    if (run.samples == 0 || !empty() || now - lastRunLoss < staleLimit) return {};
    return takeRun();
}

// ---------------------------------------------------------------- what waits

uint32_t CollectorQueue::waitingSamples() const {
    return static_cast<uint32_t>(
        std::count_if(fifo.begin(), fifo.end(), [this](const Sample& s) { return s.id != 0 && !allSent(s); }));
}
