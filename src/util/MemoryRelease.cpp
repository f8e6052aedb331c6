#include "util/MemoryRelease.h"

#include <malloc.h>

namespace {
thread_local std::size_t pollInputBytes = 0;
}

void setUpAllocatorForReplies() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kArenaTopKeptBytes));
}

void countPollInput(std::size_t bytes) { pollInputBytes += bytes; }

void releaseFreeMemoryAfterPoll() {
    if (pollInputBytes == 0) return;
    if (pollInputBytes >= kReleaseAfterPollInputBytes) releaseFreeMemory();
    pollInputBytes = 0;
}

void releaseFreeMemoryAfter(std::size_t heldBytes) {
    if (heldBytes >= kReleaseAfterBytes) releaseFreeMemory();
}

void releaseFreeMemory() { malloc_trim(0); }
