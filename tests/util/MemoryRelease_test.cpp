// The end of a sensor thread's poll: the allocator's free memory goes back to
// the system after a poll whose replies were large and after the poll that
// follows it, and stays for reuse after small ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "support/CaseName.h"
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
    constexpr std::size_t kBlocks = (16u << 20) / 256;
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks + 1);  // no freed buffer of its own for the blocks to fall into
    for (std::size_t i = 0; i <= kBlocks; ++i) {
        blocks.emplace_back(new char[256]);
        blocks.back()[0] = 1;  // touched: resident
    }
    // The last one made stays, after all the others.
    return std::move(blocks.back());
}

// Polls on one sensor thread: the bytes their replies brought, the last one
// measured.
struct PollCase {
    const char* what;
    std::vector<std::size_t> pollsBefore;
    std::size_t input;
    bool givesBack;
};

class PollEnd : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollEnd, GivesFreeMemoryBackOnlyAfterALargePollAndTheOneAfterIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator keeps its free memory its own way";
#endif
    const PollCase& c = GetParam();
    long before = 0, after = 0;
    // A thread of its own, as each sensor has: the count is the thread's.
    std::thread sensor([&] {
        for (const std::size_t input : c.pollsBefore) {
            countPollInput(input);
            releaseFreeMemoryAfterPoll();
        }
        releaseFreeMemory();
        const auto pin = leaveFreeMemoryInTheArena();
        before = residentBytes();
        countPollInput(c.input);
        releaseFreeMemoryAfterPoll();
        after = residentBytes();
    });
    sensor.join();
    if (c.givesBack) {
        EXPECT_GT(before - after, 8L << 20) << "resident " << before << " before, " << after << " after";
    } else {
        EXPECT_LT(before - after, 4L << 20) << "resident " << before << " before, " << after << " after";
    }
}

const PollCase kPollCases[] = {
    {"no reply", {}, 0, false},
    {"a small reply", {}, 4096, false},
    {"just under the mark", {}, kReleaseAfterPollInputBytes - 1, false},
    {"at the mark", {}, kReleaseAfterPollInputBytes, true},
    {"replies of many MB", {}, 32u << 20, true},
    // It gives up the large poll's records, which the export has read by then.
    {"the poll after a large one", {32u << 20}, 0, true},
    {"the second poll after a large one", {32u << 20, 0}, 0, false},
    {"a count split over two polls", {kReleaseAfterPollInputBytes - 1}, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Polls, PollEnd, ::testing::ValuesIn(kPollCases),
                         [](const auto& p) { return testsupport::caseName(p.param.what); });

}  // namespace
