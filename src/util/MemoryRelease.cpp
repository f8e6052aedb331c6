#include "util/MemoryRelease.h"

#include <malloc.h>

void releaseFreeMemoryAfter(std::size_t heldBytes) {
    if (heldBytes >= kReleaseAfterBytes) malloc_trim(0);
}
