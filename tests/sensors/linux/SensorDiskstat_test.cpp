#include <gtest/gtest.h>

#include <vector>

#include "sensors/linux/DiskstatParser.h"

namespace {

std::vector<uint64_t> countersOf(const DiskstatLine& d) { return {std::begin(d.counters), std::end(d.counters)}; }

TEST(DiskstatParser, ReadsElevenCountersOfOldAndNewLineForms) {
    const std::vector<uint64_t> sda = {1200, 30, 98000, 4500, 800, 10, 64000, 2000, 0, 3100, 6500};
    const char* lines[] = {
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100 6500",
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100 6500 11 12 13 14",
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100 6500 11 12 13 14 15 16",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        DiskstatLine d;
        ASSERT_TRUE(parseDiskstatLine(line, d));
        EXPECT_EQ(d.major, 8u);
        EXPECT_EQ(d.minor, 0u);
        EXPECT_EQ(d.name, "sda");
        EXPECT_EQ(countersOf(d), sda);
    }
}

TEST(DiskstatParser, RejectsShortAndGarbledLines) {
    const char* lines[] = {
        "   8       0 sda 1200 30 98000 4500 800 10 64000 2000 0 3100",   // ten counters
        "   8       0 sda 1200 30 98000 4500 800 x 64000 2000 0 3100 6500",
        "   8       0",
        "   x       0 sda 1 1 1 1 1 1 1 1 1 1 1",
        "",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        DiskstatLine d;
        EXPECT_FALSE(parseDiskstatLine(line, d));
    }
}

TEST(DiskstatParser, ExcludedMajors) {
    for (uint32_t major : {1u, 7u, 11u, 253u}) EXPECT_TRUE(excludeBlockMajor(major)) << major;
    for (uint32_t major : {0u, 2u, 6u, 8u, 9u, 252u, 254u, 259u}) EXPECT_FALSE(excludeBlockMajor(major)) << major;
}

TEST(DiskstatParser, IoMeansReadsOrWrites) {
    struct Case {
        std::vector<uint64_t> counters;
        bool hasIO;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0, 0, 0, 50, 0, 0, 0, 60, 3, 70, 80}, false},  // time counters only
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, true},
        {{0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        DiskstatLine d;
        std::copy(c.counters.begin(), c.counters.end(), d.counters);
        EXPECT_EQ(diskHasIO(d), c.hasIO);
    }
}

}  // namespace
