// The record buffer kept from poll to poll: reused while a poll's records fit
// and fill about half of it, else made anew at the poll's size; every poll's
// records start zeroed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sensors/RecordArray.h"
#include "support/CaseName.h"

namespace {

struct Step {
    std::size_t need;
    bool kept;             // the buffer of the step before serves
    std::size_t capacity;  // after the step
};

struct RuleCase {
    const char* name;
    std::size_t keptSpare;
    std::vector<Step> steps;
};

class RecordArrayRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RecordArrayRule, KeepsTheBufferOnlyWhileTheNeedFitsAndFillsAboutHalf) {
    RecordArray<uint8_t> records(GetParam().keptSpare);
    const uint8_t* last = nullptr;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.need);
        if (records.size() > 0) std::memset(records.data(), 0xff, records.size());  // what the poll before wrote
        uint8_t* bytes = records.prepare(step.need);
        EXPECT_EQ(records.size(), step.need);
        EXPECT_EQ(records.capacity(), step.capacity);
        if (step.kept) {
            EXPECT_EQ(bytes, last);
        }
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + step.need), std::vector<uint8_t>(step.need, 0));
        last = bytes;
    }
}

const RuleCase kRuleCases[] = {
    {"same need", 0, {{100, false, 100}, {100, true, 100}}},
    {"smaller need within twice", 0, {{100, false, 100}, {50, true, 100}, {60, true, 100}}},
    {"need below half", 0, {{100, false, 100}, {49, false, 49}}},
    {"larger need", 0, {{100, false, 100}, {101, false, 101}}},
    {"a large poll then small ones", 0, {{1u << 20, false, 1u << 20}, {10, false, 10}, {8, true, 10}}},
    {"nothing to send", 0, {{100, false, 100}, {0, false, 0}, {0, true, 0}}},
    {"spare records keep a buffer", 256, {{200, false, 200}, {3, true, 200}, {0, true, 200}}},
    {"past the spare", 256, {{600, false, 600}, {172, true, 600}, {171, false, 171}}},
};
INSTANTIATE_TEST_SUITE_P(Needs, RecordArrayRule, ::testing::ValuesIn(kRuleCases),
                         [](const auto& p) { return testsupport::caseName(p.param.name); });

// Records added one by one keep the buffer under the same rule once settled.
TEST(RecordArray, RecordsAddedOneByOneSettleUnderTheSameRule) {
    RecordArray<uint32_t> records(4);
    for (uint32_t i = 0; i < 1000; ++i) records.add(i);
    records.settle();
    EXPECT_EQ(records.size(), 1000u);
    EXPECT_LE(records.capacity(), 2 * 1000u + 4);
    EXPECT_EQ(records.data()[999], 999u);

    records.clear();
    for (uint32_t i = 0; i < 10; ++i) records.add(i);
    records.settle();
    EXPECT_EQ(records.size(), 10u);
    EXPECT_EQ(records.capacity(), 10u) << "a flood's room goes with the poll that needed it";

    records.clear();
    for (uint32_t i = 0; i < 8; ++i) records.add(i);
    const uint32_t* kept = records.data();
    records.settle();
    EXPECT_EQ(records.data(), kept);
    EXPECT_EQ(records.data()[7], 7u);

    // Records extended in place start zeroed, after those already there.
    records.clear();
    records.add(5);
    uint32_t* added = records.extend(3);
    EXPECT_EQ(added, records.data() + 1);
    EXPECT_EQ(std::vector<uint32_t>(records.data(), records.data() + records.size()),
              (std::vector<uint32_t>{5, 0, 0, 0}));
}

}  // namespace
