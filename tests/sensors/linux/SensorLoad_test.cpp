#include <gtest/gtest.h>

#include "sensors/linux/LoadAvgParser.h"

namespace {

struct LoadCase {
    const char* text;
    LoadAvgValues expected;
};

TEST(LoadAvgParser, ReadsAveragesInCentsAndJobsAfterTheSlash) {
    const LoadCase cases[] = {
        {"0.52 0.58 0.59 2/345 678\n", {52, 58, 59, 345}},
        {"0.00 1.07 12.50 1/1 1\n", {0, 107, 1250, 1}},
        // Half a cent rounds up.
        {"0.125 2.375 0.994 7/80 9", {13, 238, 99, 80}},
        // Reading stops at the first item that does not parse.
        {"0.52 abc 0.59 2/345 678\n", {52, 0, 0, 0}},
        {"0.52 0.58 0.59 x/345 678\n", {52, 58, 59, 0}},
        {"0.52 0.58\n", {52, 58, 0, 0}},
        {"", {0, 0, 0, 0}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.text);
        LoadAvgValues v = parseLoadAvg(c.text);
        EXPECT_EQ(v.load1Min, c.expected.load1Min);
        EXPECT_EQ(v.load5Min, c.expected.load5Min);
        EXPECT_EQ(v.load15Min, c.expected.load15Min);
        EXPECT_EQ(v.jobs, c.expected.jobs);
    }
}

TEST(LoadAvgParser, CentiValuesStayInRange) {
    EXPECT_EQ(loadToCenti(-1.0), 0u);
    EXPECT_EQ(loadToCenti(1e12), UINT32_MAX);
    EXPECT_EQ(loadToCenti(42949672.0), 4294967200u);
}

}  // namespace
