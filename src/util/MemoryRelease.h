#ifndef KELVO_UTIL_MEMORYRELEASE_H
#define KELVO_UTIL_MEMORYRELEASE_H

#include <cstddef>

// Replies of many MB are read into memory and freed after the poll, but the
// allocator keeps freed pages for reuse, so a node's resident set would stay
// at its largest reply for months. Once this much was held and freed the free
// memory goes back to the system; below it the cost of trimming outweighs
// what it gives back.
constexpr std::size_t kReleaseAfterBytes = 1u << 20;
// A reply's text and its parsed form hold two to three times its bytes, so a
// poll whose replies bring this much held kReleaseAfterBytes.
constexpr std::size_t kReleaseAfterPollInputBytes = kReleaseAfterBytes / 2;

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

// Counts bytes of a reply the calling thread's poll took from a peer. The
// size of a poll's replies is what says it was large: its parsed form, ids
// and records grow with them, and asking the allocator itself how much it
// holds free walks every arena under its locks, too dear for every poll.
void countPollInput(std::size_t bytes);
// The end of a poll on the calling thread, after its replies and their parsed
// forms are freed: gives the allocator's free memory back when the poll took
// kReleaseAfterPollInputBytes or more, or the poll before it did (whose
// records, and the export's copies of them, went after that poll), and starts
// the next poll's count. A small poll costs two thread-local reads.
void releaseFreeMemoryAfterPoll();

// Gives the allocator's free memory back to the system when heldBytes, just
// freed, is at least kReleaseAfterBytes. For work that is not a sensor's poll.
void releaseFreeMemoryAfter(std::size_t heldBytes);
// Gives the allocator's free memory back to the system now. Safe from any thread.
void releaseFreeMemory();

#endif
