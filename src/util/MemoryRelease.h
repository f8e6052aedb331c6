#ifndef KELVO_UTIL_MEMORYRELEASE_H
#define KELVO_UTIL_MEMORYRELEASE_H

#include <cstddef>

// Replies of many MB are read into memory and freed after the poll, but the
// allocator keeps freed pages for reuse, so a node's resident set would stay
// at its largest reply for months. Above this size the free memory goes back
// to the system; below it the cost of trimming outweighs what it gives back.
constexpr std::size_t kReleaseAfterBytes = 1u << 20;

// Gives the allocator's free memory back to the system when a reply that
// held heldBytes has just been freed and heldBytes is at least
// kReleaseAfterBytes. Safe from any thread.
void releaseFreeMemoryAfter(std::size_t heldBytes);

#endif
