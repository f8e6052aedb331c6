#include "sensors/CollectorQueue.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// Messages handed to the connection in one call.
constexpr int MAX_PARTS = 64;
// No time on the average pace lies further ahead than this (a day).
constexpr double LONGEST_WAIT_MICROS = 86400e6;
// A source polled more often than this is taken at this period.
constexpr int64_t SHORTEST_PERIOD_MICROS = 1000;
// Samples whose place in the stream a queue keeps, for a connection given up.
constexpr size_t MAX_HANDED_OVER = 4096;
// Far enough in the future that adding a limit cannot overflow.
constexpr int64_t NEVER = INT64_MAX / 2;

int64_t later(int64_t at, int64_t micros) { return std::min(at, NEVER) + std::min(micros, NEVER / 2); }

int64_t after(int64_t now, double micros) {
    return now + static_cast<int64_t>(std::min(std::max(micros, 0.0), LONGEST_WAIT_MICROS));
}

}  // namespace

// ---------------------------------------------------------------- the average pace

AveragePaceClock::Times AveragePaceClock::add(int64_t now, uint64_t source, size_t bytes, int64_t period) {
    Source& s = sources[source];
    s.period = period;
    s.samples.emplace_back(now, bytes);
    s.bytes += bytes;
    rate = averageRate(now);
    while (!arrivals.empty() && now - arrivals.front().first >= longestWindow) arrivals.pop_front();
    const double before = backlogBefore(now);
    arrivals.emplace_back(now, bytes);

    Times times;
    times.arrivedAt = now;
    times.period = period;
    times.bytes = bytes;
    times.averageRate = rate;
    times.canBeginAt = rate > 0 ? after(now, before / rate) : now;
    const double backlog = before + static_cast<double>(bytes);
    times.finishedAt = rate > 0 ? after(now, backlog / rate) : now;
    if (backlog >= largestRound || now - largestRoundAt > WINDOW_MICROS) {
        largestRound = backlog;
        largestRoundAt = now;
    }
    times.roundBytes = static_cast<size_t>(largestRound);
    return times;
}

double AveragePaceClock::backlogBefore(int64_t now) const {
    double most = 0;
    double since = 0;  // bytes that came since the sample looked at
    for (auto it = arrivals.rbegin(); it != arrivals.rend(); ++it) {
        since += static_cast<double>(it->second);
        most = std::max(most, since - rate * static_cast<double>(now - it->first));
    }
    return most;
}

double AveragePaceClock::averageRate(int64_t now) {
    double total = 0;
    longestWindow = WINDOW_MICROS;
    for (auto it = sources.begin(); it != sources.end();) {
        Source& s = it->second;
        const int64_t period = std::max(s.period, SHORTEST_PERIOD_MICROS);
        // A minute of samples, or two periods when that is longer.
        const int64_t window = std::max(WINDOW_MICROS, period > WINDOW_MICROS / 2 ? 2 * period : 0);
        // The last `window` before now, now included: a sample a window old has left it.
        while (s.samples.size() > 1 && now - s.samples.front().first >= window) {
            s.bytes -= s.samples.front().second;
            s.samples.pop_front();
        }
        const int64_t count = static_cast<int64_t>(s.samples.size());
        int64_t interval = period;
        if (count > 1) interval = std::max(interval, (s.samples.back().first - s.samples.front().first) / (count - 1));
        if (now - s.samples.back().first >= window) {
            it = sources.erase(it);
            continue;
        }
        // The backlog looks back two minutes at most, however long a period.
        longestWindow = std::min(std::max(longestWindow, window), 2 * WINDOW_MICROS);
        total += static_cast<double>(s.bytes) / static_cast<double>(std::max(count * interval, window));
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
    currentArrivedAt = times.arrivedAt;
    currentLimit = limit;
    averageRate = times.averageRate;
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
        // A stall is counted from the moment bytes wait, and so is the pace.
        lastProgress = now;
        paceMarks.assign(1, {now, written});
        slow = false;
        // Bytes for an idle connection: worth one try.
        noRoom = false;
    }
    pending.push_back({std::string(message, length), currentSample, currentStaleAt, currentCutAt, currentArrivedAt,
                       currentLimit, isTemplate});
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
            consume(static_cast<size_t>(taken), now);
            written += static_cast<size_t>(taken);
            lastProgress = now;
        }
        noRoom = static_cast<size_t>(taken) < offered;
    }
    return static_cast<ssize_t>(written);
}

void CollectorQueue::consume(size_t taken, int64_t now) {
    queuedBytes -= taken;
    while (taken > 0) {
        const Message& head = pending.front();
        if (!inProgress(head)) {
            sentSample = head.sample;
            sentBeganAt = now;
            sentAny = true;
        }
        const size_t rest = head.bytes.size() - headOffset;
        if (taken < rest) {
            headOffset += taken;
            written += taken;
            return;
        }
        taken -= rest;
        written += rest;
        if (!head.isTemplate) noteHandedOver(head.sample);
        pending.pop_front();
        headOffset = 0;
    }
}

void CollectorQueue::noteHandedOver(uint64_t sample) {
    if (!handedOver.empty() && handedOver.back().second == sample) {
        handedOver.back().first = written;
        return;
    }
    handedOver.emplace_back(written, sample);
    if (handedOver.size() > MAX_HANDED_OVER) handedOver.pop_front();
}

int64_t CollectorQueue::staleTime(const Message& m) const {
    if (!droppable(m)) return -1;
    // A collector far below the average rate would hold its samples until
    // the average pace is done with them: they go by their own age too, so
    // that it gets fresh ones soon.
    if (!inProgress(m)) return judgedByAge() ? std::min(m.staleAt, later(m.queuedAt, m.limit)) : m.staleAt;
    if (cutSample == m.sample + 1) return -1;
    return judgedByAge() ? std::min(m.cutAt, later(sentBeganAt, m.limit)) : m.cutAt;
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

void CollectorQueue::measurePace(int64_t now) {
    if (pending.empty() || paceMarks.empty() || averageRate <= 0) return;
    if (now - paceMarks.back().first >= staleLimit / 4) paceMarks.emplace_back(now, written);
    // The newest mark a limit old or more measures the last limit.
    while (paceMarks.size() > 1 && now - paceMarks[1].first >= staleLimit) paceMarks.pop_front();
    const int64_t span = now - paceMarks.front().first;
    if (span < staleLimit) return;
    pace = static_cast<double>(written - paceMarks.front().second) / static_cast<double>(span);
    slow = pace < averageRate / 2;
}

uint32_t CollectorQueue::dropStale(int64_t now) {
    measurePace(now);
    const uint32_t dropped = dropLate(now);
    return slow ? dropped + dropTooLargeForPace() : dropped;
}

uint32_t CollectorQueue::dropLate(int64_t now) {
    const int64_t next = nextStaleAt();
    if (next < 0 || now < next) return 0;
    uint32_t dropped = 0;
    // The sample going out: its begun message is not droppable, the next one tells.
    for (const Message& m : pending) {
        if (!inProgress(m)) break;
        const int64_t at = staleTime(m);
        if (at < 0) continue;
        if (at <= now) dropped += cutSampleInProgress();
        break;
    }
    return dropped + dropSamples([&](const Message& m) {
               const int64_t at = staleTime(m);
               return !inProgress(m) && at >= 0 && at <= now;
           });
}

uint32_t CollectorQueue::dropTooLargeForPace() {
    // A sample that the collector's pace cannot take within its limit would
    // only be cut: it goes whole before it begins, so that the samples it
    // can take go instead.
    std::map<uint64_t, size_t> sampleBytes;
    for (const Message& m : pending)
        if (!m.isTemplate && !inProgress(m)) sampleBytes[m.sample] += m.bytes.size();
    return dropSamples([&](const Message& m) {
        return !inProgress(m) && static_cast<double>(sampleBytes[m.sample]) > pace * static_cast<double>(m.limit);
    });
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

uint32_t CollectorQueue::dropAll(size_t unacknowledged) {
    std::set<uint64_t> lost;
    for (const Message& m : pending)
        if (!m.isTemplate) lost.insert(m.sample);
    // Bytes the peer never acknowledged are lost with the connection too.
    const uint64_t safe = written - std::min<uint64_t>(unacknowledged, written);
    for (auto it = handedOver.rbegin(); it != handedOver.rend() && it->first > safe; ++it) lost.insert(it->second);
    uint32_t uncounted = 0;
    for (uint64_t sample : lost) uncounted += counted(sample) ? 0 : 1;
    if (lost.count(currentSample) != 0 && !counted(currentSample)) missedSample = currentSample;
    pending.clear();
    handedOver.clear();
    headOffset = 0;
    queuedBytes = 0;
    return uncounted;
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

uint32_t CollectorQueue::uncountedSamples(const std::function<bool(const Message&)>& include) const {
    std::set<uint64_t> samples;
    for (const Message& m : pending)
        if (!m.isTemplate && !counted(m.sample) && include(m)) samples.insert(m.sample);
    return static_cast<uint32_t>(samples.size());
}

uint32_t CollectorQueue::unbegunSamples() const {
    return uncountedSamples([this](const Message& m) { return !inProgress(m); });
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
