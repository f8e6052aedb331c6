#include "sensors/CollectorQueue.h"

namespace {

// Messages handed to the connection in one call.
constexpr int MAX_PARTS = 64;

}  // namespace

void CollectorQueue::push(const char* message, size_t length, int64_t now) {
    if (length == 0) return;
    // A stall is counted from the moment bytes wait.
    if (pending.empty()) lastProgress = now;
    pending.emplace_back(message, length);
    queuedBytes += length;
}

ssize_t CollectorQueue::writeTo(const Writer& writer, int64_t now) {
    size_t written = 0;
    while (!pending.empty()) {
        iovec parts[MAX_PARTS];
        int count = 0;
        size_t offered = 0;
        for (auto it = pending.begin(); it != pending.end() && count < MAX_PARTS; ++it, ++count) {
            const size_t skip = count == 0 ? headOffset : 0;
            parts[count].iov_base = const_cast<char*>(it->data() + skip);
            parts[count].iov_len = it->size() - skip;
            offered += parts[count].iov_len;
        }
        const ssize_t taken = writer(parts, count);
        if (taken < 0) return -1;
        if (taken == 0) break;
        consume(static_cast<size_t>(taken));
        written += static_cast<size_t>(taken);
        lastProgress = now;
        if (static_cast<size_t>(taken) < offered) break;
    }
    return static_cast<ssize_t>(written);
}

void CollectorQueue::consume(size_t written) {
    queuedBytes -= written;
    while (written > 0) {
        const size_t rest = pending.front().size() - headOffset;
        if (written < rest) {
            headOffset += written;
            return;
        }
        written -= rest;
        pending.pop_front();
        headOffset = 0;
    }
}

size_t CollectorQueue::dropUnbegun() {
    const size_t keep = oldestBegun() ? 1 : 0;
    const size_t dropped = pending.size() - keep;
    while (pending.size() > keep) {
        queuedBytes -= pending.back().size();
        pending.pop_back();
    }
    return dropped;
}

void CollectorQueue::clear() {
    pending.clear();
    headOffset = 0;
    queuedBytes = 0;
    admitting = true;
    droppedSamples = 0;
}

bool CollectorQueue::countDropped() {
    // The rest of this export waits for the next decision, too.
    admitting = false;
    return droppedSamples++ == 0;
}
