#ifndef KELVO_UTIL_MEMORYRELEASE_H
#define KELVO_UTIL_MEMORYRELEASE_H

#include <cstddef>

// Replies of many MB are read into memory and freed after the poll, but the
// allocator keeps freed pages for reuse, so a node's resident set would stay
// at its largest reply for months. Above this size the free memory goes back
// to the system; below it the cost of trimming outweighs what it gives back.
constexpr std::size_t kReleaseAfterBytes = 1u << 20;

// Blocks of this size and more get a mapping of their own, which free hands
// straight back to the system. The allocator would otherwise raise this limit
// to the largest block freed so far (up to 32 MiB), so that after the first
// large reply every later reply buffer, record array and export batch stays
// in the arenas of the threads that used them.
constexpr std::size_t kOwnMappingBytes = 256u << 10;
// Free memory at the top of an arena beyond this goes back when a block is
// freed; fixed for the same reason as kOwnMappingBytes.
constexpr std::size_t kArenaTopKeptBytes = 1u << 20;

// Sets the allocator up as above. Once, at the daemon's start, before its
// threads; polls of small replies keep using the arenas as before.
void setUpAllocatorForReplies();

// Gives the allocator's free memory back to the system when a reply that
// held heldBytes has just been freed and heldBytes is at least
// kReleaseAfterBytes. Safe from any thread.
void releaseFreeMemoryAfter(std::size_t heldBytes);
// Gives the allocator's free memory back to the system now. Safe from any thread.
void releaseFreeMemory();

#endif
