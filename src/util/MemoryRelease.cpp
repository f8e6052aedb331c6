#include "util/MemoryRelease.h"

#include <malloc.h>

void setUpAllocatorForReplies() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kArenaTopKeptBytes));
}

void releaseFreeMemoryAfter(std::size_t heldBytes) {
    if (heldBytes >= kReleaseAfterBytes) releaseFreeMemory();
}

void releaseFreeMemory() { malloc_trim(0); }
