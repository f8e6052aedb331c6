// The end of a sensor thread's poll: the allocator's free memory goes back to
// the system after a poll whose replies were large, and stays for reuse
// after a small one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "util/MemoryRelease.h"

namespace {

long residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// 16 MiB of small blocks, freed, behind one that stays: the free memory sits
// inside the arena, where only a trim gives it back.
std::unique_ptr<char[]> leaveFreeMemoryInTheArena() {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (std::size_t i = 0; i < (16u << 20) / 256; ++i) {
        blocks.emplace_back(new char[256]);
        blocks.back()[0] = 1;  // touched: resident
    }
    std::unique_ptr<char[]> pin(new char[256]);
    return pin;
}

struct PollCase {
    const char* what;
    std::size_t input;
    bool givesBack;
};

TEST(MemoryRelease, APollGivesFreeMemoryBackOnlyWhenItsRepliesWereLarge) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator keeps its free memory its own way";
#endif
    const PollCase cases[] = {
        {"no reply", 0, false},
        {"a small reply", 4096, false},
        {"just under the mark", kReleaseAfterPollInputBytes - 1, false},
        {"at the mark", kReleaseAfterPollInputBytes, true},
        {"replies of many MB", 32u << 20, true},
    };
    for (const PollCase& c : cases) {
        SCOPED_TRACE(c.what);
        releaseFreeMemory();
        const auto pin = leaveFreeMemoryInTheArena();
        const long before = residentBytes();
        // The count is the poll's: half of it in one poll and half in the next is not one large poll.
        countPollInput(c.input);
        releaseFreeMemoryAfterPoll();
        const long after = residentBytes();
        if (c.givesBack) {
            EXPECT_GT(before - after, 8L << 20) << "resident " << before << " before, " << after << " after";
        } else {
            EXPECT_LT(before - after, 4L << 20) << "resident " << before << " before, " << after << " after";
        }
    }
}

TEST(MemoryRelease, EachPollCountsAfresh) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator keeps its free memory its own way";
#endif
    releaseFreeMemory();
    countPollInput(kReleaseAfterPollInputBytes - 1);
    releaseFreeMemoryAfterPoll();
    const auto pin = leaveFreeMemoryInTheArena();
    const long before = residentBytes();
    countPollInput(1);  // with the last poll's bytes it would pass the mark
    releaseFreeMemoryAfterPoll();
    EXPECT_LT(before - residentBytes(), 4L << 20);
}

}  // namespace
