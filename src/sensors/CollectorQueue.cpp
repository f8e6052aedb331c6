#include "sensors/CollectorQueue.h"

#include <algorithm>
#include <set>

namespace {

// Messages handed to the connection in one call.
constexpr int MAX_PARTS = 64;

}  // namespace

void CollectorQueue::beginSample(int64_t now, int64_t ownLimitMicros) {
    ++currentSample;
    currentLimit = std::max(staleLimit, ownLimitMicros);
    // One limit for all its messages: age drops a sample in one piece.
    currentStaleAt = now + currentLimit;
}

void CollectorQueue::push(const char* message, size_t length, int64_t now, bool isTemplate) {
    if (length == 0) return;
    // A stall is counted from the moment bytes wait.
    if (pending.empty()) lastProgress = now;
    // The rest of a sample that is going out already shares its limit.
    const int64_t staleAt = sentAny && currentSample == sentSample ? sentStaleAt : currentStaleAt;
    pending.push_back({std::string(message, length), currentSample, staleAt, currentLimit, isTemplate});
    queuedBytes += length;
    peakBytes = std::max(peakBytes, queuedBytes);
}

ssize_t CollectorQueue::writeTo(const Writer& writer, int64_t now) {
    size_t written = 0;
    while (!pending.empty()) {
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
        if (taken == 0) break;
        consume(static_cast<size_t>(taken), now);
        written += static_cast<size_t>(taken);
        lastProgress = now;
        if (static_cast<size_t>(taken) < offered) break;
    }
    return static_cast<ssize_t>(written);
}

void CollectorQueue::consume(size_t written, int64_t now) {
    queuedBytes -= written;
    while (written > 0) {
        const uint64_t sample = pending.front().sample;
        if (!inProgress(pending.front())) {
            // A sample that starts going out has its limit anew for the rest of it.
            sentStaleAt = now + pending.front().limit;
            for (Message& m : pending) {
                if (m.sample != sample) break;
                m.staleAt = sentStaleAt;
            }
            sentSample = sample;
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

uint32_t CollectorQueue::dropStale(int64_t now) {
    if (nextStaleAt() < 0 || now < nextStaleAt()) return 0;
    std::set<uint64_t> dropped;
    bool cut = false;
    std::deque<Message> kept;
    for (Message& m : pending) {
        if (droppable(m) && m.staleAt <= now) {
            queuedBytes -= m.bytes.size();
            dropped.insert(m.sample);
            cut = cut || inProgress(m);
        } else {
            kept.push_back(std::move(m));
        }
    }
    pending.swap(kept);
    // A sample cut once is counted once, whatever of it goes later.
    if (cut && cutSample == sentSample + 1) dropped.erase(sentSample);
    if (cut && cutSample != sentSample + 1) {
        ++incompleteSamples;
        cutSample = sentSample + 1;
    }
    return static_cast<uint32_t>(dropped.size());
}

bool CollectorQueue::abandonSample() {
    const bool partial = sentAny && sentSample == currentSample;
    const uint64_t sample = currentSample;
    abandonedSample = sample;
    // Its messages are the newest: take them from the back, a begun one excepted.
    std::deque<Message> templates;
    const size_t begun = headOffset != 0 ? 1 : 0;
    while (pending.size() > begun && pending.back().sample == sample) {
        if (pending.back().isTemplate)
            templates.push_front(std::move(pending.back()));
        else
            queuedBytes -= pending.back().bytes.size();
        pending.pop_back();
    }
    for (Message& m : templates) pending.push_back(std::move(m));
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

void CollectorQueue::clear() {
    pending.clear();
    peakBytes = 0;
    headOffset = 0;
    queuedBytes = 0;
    sentAny = false;
    admitting = true;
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
        if (droppable(m) && (next < 0 || m.staleAt < next)) next = m.staleAt;
    }
    return next;
}

void CollectorQueue::decideAdmission(int64_t now) {
    // What waits unbegun is young (stale samples went): only the sample
    // going out can be old.
    admitting = !(sampleInProgress() && pending.front().staleAt <= now);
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
