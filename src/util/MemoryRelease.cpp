#include "util/MemoryRelease.h"

#include <malloc.h>

namespace {
thread_local std::size_t pollInputBytes = 0;
thread_local bool lastPollLarge = false;
}

void setUpAllocatorForReplies() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kArenaTopKeptBytes));
}

void countPollInput(std::size_t bytes) { pollInputBytes += bytes; }

void releaseFreeMemoryAfterPoll() {
    const bool large = pollInputBytes >= kReleaseAfterPollInputBytes;
    // A large poll's records are exported after it and given up only by the
    // next poll, which also gives back what they held.
    if (large || lastPollLarge) releaseFreeMemory();
    lastPollLarge = large;
    pollInputBytes = 0;
}

void releaseFreeMemoryAfter(std::size_t heldBytes) {
    if (heldBytes >= kReleaseAfterBytes) releaseFreeMemory();
}

void releaseFreeMemory() { malloc_trim(0); }
