#include "sensors/CollectorQueue.h"

#include <algorithm>
#include <set>

namespace {

// Messages handed to the connection in one call.
constexpr int MAX_PARTS = 64;
// No time on the average pace lies further ahead than this (a day).
constexpr double LONGEST_WAIT_MICROS = 86400e6;
// A source polled more often than this is taken at this period.
constexpr int64_t SHORTEST_PERIOD_MICROS = 1000;
// A source heard from neither within this many of its periods has stopped.
constexpr int64_t SILENT_PERIODS = 3;
// Far enough in the future that adding a limit cannot overflow.
constexpr int64_t NEVER = INT64_MAX / 2;

int64_t later(int64_t at, int64_t micros) { return std::min(at, NEVER) + std::min(micros, NEVER / 2); }

int64_t after(int64_t now, double micros) {
    return now + static_cast<int64_t>(std::min(std::max(micros, 0.0), LONGEST_WAIT_MICROS));
}

}  // namespace

// ---------------------------------------------------------------- the average pace

AveragePaceClock::Times AveragePaceClock::add(int64_t now, uint64_t source, size_t bytes, int64_t period) {
    // What a collector at the average rate took since the last sample.
    if (now > backlogAt) backlog = std::max(0.0, backlog - rate * static_cast<double>(now - backlogAt));
    backlogAt = std::max(backlogAt, now);
    Source& s = sources[source];
    s.period = period;
    s.samples.emplace_back(now, bytes);
    s.bytes += bytes;
    rate = averageRate(now);

    Times times;
    times.period = period;
    times.bytes = bytes;
    times.canBeginAt = rate > 0 ? after(now, backlog / rate) : now;
    backlog += static_cast<double>(bytes);
    times.finishedAt = rate > 0 ? after(now, backlog / rate) : now;
    if (backlog >= largestRound || now - largestRoundAt > WINDOW_MICROS) {
        largestRound = backlog;
        largestRoundAt = now;
    }
    times.roundBytes = static_cast<size_t>(largestRound);
    return times;
}

double AveragePaceClock::averageRate(int64_t now) {
    double total = 0;
    for (auto it = sources.begin(); it != sources.end();) {
        Source& s = it->second;
        const int64_t period = std::max(s.period, SHORTEST_PERIOD_MICROS);
        // A minute of samples, or two periods when that is longer.
        const int64_t window = std::max(WINDOW_MICROS, period > WINDOW_MICROS / 2 ? 2 * period : 0);
        while (s.samples.size() > 1 && now - s.samples.front().first > window) {
            s.bytes -= s.samples.front().second;
            s.samples.pop_front();
        }
        const int64_t count = static_cast<int64_t>(s.samples.size());
        int64_t interval = period;
        if (count > 1) interval = std::max(interval, (s.samples.back().first - s.samples.front().first) / (count - 1));
        if (now - s.samples.back().first > SILENT_PERIODS * interval) {
            it = sources.erase(it);
            continue;
        }
        total += static_cast<double>(s.bytes) / static_cast<double>(count) / static_cast<double>(interval);
        ++it;
    }
    return total;
}

// ---------------------------------------------------------------- the queue

void CollectorQueue::beginSample(const AveragePaceClock::Times& times) {
    ++currentSample;
    const int64_t limit = std::max(staleLimit, times.period);
    // One pair of times for all its messages: age drops a sample in one piece.
    currentStaleAt = later(times.canBeginAt, limit);
    currentCutAt = later(times.finishedAt, limit);
    currentBytes = times.bytes;
    const size_t round = times.roundBytes + times.roundBytes / 4;
    byteLimit = std::min(std::max(round, baseLimit), baseLimit * CEILING_FACTOR);
}

std::pair<uint32_t, bool> CollectorQueue::makeRoom(size_t length) {
    auto fits = [&] { return pending.empty() || queuedBytes + length <= byteLimit; };
    if (fits()) return {0, true};
    // A sample larger than the bound keeps what fits: it never takes the
    // place of the samples before it.
    size_t own = 0;
    for (auto it = pending.rbegin(); it != pending.rend() && it->sample == currentSample; ++it) own += it->bytes.size();
    if (std::max(own + length, currentBytes) > byteLimit) return {0, false};
    uint32_t dropped = 0;
    while (!fits()) {
        // The oldest sample not begun; then the rest of the one going out.
        uint64_t oldest = currentSample;
        for (const Message& m : pending)
            if (droppable(m) && !inProgress(m) && m.sample != currentSample) {
                oldest = m.sample;
                break;
            }
        if (oldest != currentSample) {
            dropped += dropSamples([oldest](const Message& m) { return m.sample == oldest; });
            continue;
        }
        if (sampleInProgress() && sentSample != currentSample) dropped += cutSampleInProgress();
        break;
    }
    return {dropped, fits()};
}

bool CollectorQueue::push(const char* message, size_t length, int64_t now, bool isTemplate) {
    if (sampleLost()) return false;
    if (length == 0) return true;
    if (pending.empty()) {
        // A stall is counted from the moment bytes wait.
        lastProgress = now;
        // Bytes for an idle connection: worth one try.
        noRoom = false;
    }
    pending.push_back({std::string(message, length), currentSample, currentStaleAt, currentCutAt, isTemplate});
    queuedBytes += length;
    peakBytes = std::max(peakBytes, queuedBytes);
    return true;
}

ssize_t CollectorQueue::writeTo(const Writer& writer, int64_t now) {
    size_t written = 0;
    while (!pending.empty() && !noRoom) {
        iovec parts[MAX_PARTS];
        int count = 0;
        size_t offered = 0;
        for (auto it = pending.begin(); it != pending.end() && count < MAX_PARTS; ++it, ++count) {
            const size_t skip = count == 0 ? headOffset : 0;
            parts[count].iov_base = const_cast<char*>(it->bytes.data() + skip);
            parts[count].iov_len = it->bytes.size() - skip;
            offered += parts[count].iov_len;
        }
        const ssize_t taken = writer(parts, count);
        if (taken < 0) return -1;
        if (taken > 0) {
            consume(static_cast<size_t>(taken));
            written += static_cast<size_t>(taken);
            lastProgress = now;
        }
        noRoom = static_cast<size_t>(taken) < offered;
    }
    return static_cast<ssize_t>(written);
}

void CollectorQueue::consume(size_t written) {
    queuedBytes -= written;
    while (written > 0) {
        if (!inProgress(pending.front())) {
            sentSample = pending.front().sample;
            sentAny = true;
        }
        const size_t rest = pending.front().bytes.size() - headOffset;
        if (written < rest) {
            headOffset += written;
            return;
        }
        written -= rest;
        pending.pop_front();
        headOffset = 0;
    }
}

int64_t CollectorQueue::staleTime(const Message& m) const {
    if (!droppable(m)) return -1;
    if (!inProgress(m)) return m.staleAt;
    return cutSample == m.sample + 1 ? -1 : m.cutAt;
}

uint32_t CollectorQueue::dropSamples(const std::function<bool(const Message&)>& drop) {
    std::set<uint64_t> dropped;
    std::deque<Message> kept;
    for (Message& m : pending) {
        if (droppable(m) && drop(m)) {
            queuedBytes -= m.bytes.size();
            dropped.insert(m.sample);
        } else {
            kept.push_back(std::move(m));
        }
    }
    pending.swap(kept);
    uint32_t newlyLost = 0;
    for (uint64_t sample : dropped) {
        if (counted(sample)) continue;
        ++newlyLost;
        lose(sample);
    }
    return newlyLost;
}

uint32_t CollectorQueue::cutSampleInProgress() {
    const uint64_t sample = sentSample;
    if (cutSample == sample + 1) return 0;
    const bool wasCounted = counted(sample);
    const size_t before = pending.size();
    dropSamples([sample](const Message& m) { return m.sample == sample; });
    // A sample that has all its messages in the queue still comes whole.
    if (pending.size() == before && sample != currentSample) return 0;
    cutSample = sample + 1;
    lose(sample);
    if (wasCounted) return 0;
    ++incompleteSamples;
    return 1;
}

uint32_t CollectorQueue::dropStale(int64_t now) {
    const int64_t next = nextStaleAt();
    if (next < 0 || now < next) return 0;
    uint32_t dropped = 0;
    if (sampleInProgress() && pending.front().cutAt <= now) dropped += cutSampleInProgress();
    dropped += dropSamples([&](const Message& m) { return !inProgress(m) && m.staleAt <= now; });
    return dropped;
}

bool CollectorQueue::abandonSample() {
    bool partial = sentAny && sentSample == currentSample;
    for (const Message& m : pending) partial = partial || (m.sample == currentSample && !m.isTemplate);
    if (!counted(currentSample) && partial) ++incompleteSamples;
    lostSample = currentSample;
    return partial;
}

size_t CollectorQueue::dropUnbegun() {
    const size_t before = pending.size();
    std::deque<Message> kept;
    for (Message& m : pending) {
        if (inProgress(m))
            kept.push_back(std::move(m));
        else
            queuedBytes -= m.bytes.size();
    }
    pending.swap(kept);
    return before - pending.size();
}

size_t CollectorQueue::dropAllButBegunMessage() {
    const size_t keep = oldestBegun() ? 1 : 0;
    const size_t dropped = pending.size() - keep;
    while (pending.size() > keep) {
        queuedBytes -= pending.back().bytes.size();
        pending.pop_back();
    }
    return dropped;
}

uint32_t CollectorQueue::dropAll() {
    std::set<uint64_t> samples;
    for (const Message& m : pending)
        if (!m.isTemplate && !counted(m.sample)) samples.insert(m.sample);
    if (samples.count(currentSample) != 0) missedSample = currentSample;
    pending.clear();
    headOffset = 0;
    queuedBytes = 0;
    return static_cast<uint32_t>(samples.size());
}

void CollectorQueue::clear() {
    dropAll();
    peakBytes = 0;
    sentAny = false;
    noRoom = false;
    droppedSamples = 0;
    incompleteSamples = 0;
}

uint32_t CollectorQueue::waitingSamples() const {
    std::set<uint64_t> samples;
    for (const Message& m : pending)
        if (!m.isTemplate) samples.insert(m.sample);
    return static_cast<uint32_t>(samples.size());
}

int64_t CollectorQueue::nextStaleAt() const {
    int64_t next = -1;
    for (const Message& m : pending) {
        const int64_t at = staleTime(m);
        if (at >= 0 && (next < 0 || at < next)) next = at;
    }
    return next;
}

bool CollectorQueue::countDropped(int64_t now, uint32_t samples) {
    if (samples == 0) return false;
    lastDrop = now;
    const bool begins = droppedSamples == 0;
    droppedSamples += samples;
    return begins;
}

uint32_t CollectorQueue::endDroppedRun(int64_t now) {
    if (droppedSamples == 0 || !pending.empty() || now - lastDrop < staleLimit) return 0;
    return takeDroppedRun();
}

bool CollectorQueue::missSample() {
    if (counted(currentSample)) return false;
    missedSample = currentSample;
    ++missedWhileDown;
    return true;
}
