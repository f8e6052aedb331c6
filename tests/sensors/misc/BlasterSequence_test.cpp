// The blaster's value rules, its noise and wave forms, and the poll limit,
// apart from the sensors.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "sensors/misc/BlasterLimit.h"
#include "sensors/misc/BlasterSequence.h"
#include "sensors/misc/waveforms.h"
#include "support/fake/CapturingLogger.h"

using LogNameSpace::esInfo;
using LogNameSpace::esWarning;

namespace {

// Checks the made-up numbers behind the blaster sensors without running a sensor. The step
// functions change a BlastValues in place, and the odd step also moves a sequence state held by
// the caller, so the same start gives the same exact results. The limit is tested in two halves:
// text becomes a number, with 0 for no limit, and that number then decides when a data set is
// emptied. The noise generators share one sequence, so their test restarts it and depends on the
// order of the value calls.
TEST(BlasterSequence, FirstStepsFromTheInitialValues) {
    BlastValues even = initialBlastValues();
    stepEvenRecord(even);
    EXPECT_EQ(even.a0, 1);
    EXPECT_EQ(even.a1, 2);
    EXPECT_EQ(even.a2, 3);
    EXPECT_EQ(even.a3, 5u);
    EXPECT_EQ(even.a4, 7u);
    EXPECT_EQ(even.a5, 153u);
    EXPECT_EQ(even.a6, 12u);
    EXPECT_EQ(even.a7, 0.01f + 1.5f);
    EXPECT_EQ(even.a8, 6u);
    EXPECT_EQ(even.a9, 2u);

    // Drawn from 1, 98, 195, 292, 389, 486, 583, 680, 777; the state ends at 874.
    BlastValues odd = initialBlastValues();
    int64_t state = 1;
    stepOddRecord(odd, state);
    EXPECT_EQ(odd.a0, 3);
    EXPECT_EQ(odd.a1, 11);
    EXPECT_EQ(odd.a2, 5);
    EXPECT_EQ(odd.a3, 231u);
    EXPECT_EQ(odd.a4, 265u);
    EXPECT_EQ(odd.a5, 238u);
    EXPECT_EQ(odd.a6, 95u);
    EXPECT_EQ(odd.a7, static_cast<float>(80 + 1.5 + static_cast<double>(0.01f)));
    EXPECT_EQ(odd.a8, 83u);
    EXPECT_EQ(odd.a9, 1u);
    EXPECT_EQ(state, 874);
}

TEST(BlasterSequence, StateStaysInSixteenBitsAndFieldsWrap) {
    int64_t state = 1;
    // 70000 rounds exceed the 65536 values allowed, so if the next state depends on the present
    // one alone, the walk has come back on itself and every state reachable from 1 was checked.
    for (int i = 0; i < 70000; ++i) {
        state = nextSequenceState(state);
        ASSERT_GE(state, 0);
        ASSERT_LT(state, 65536);
    }
    // a2 of an odd record moves by -64 to +63: from 0 some steps wrap below zero.
    bool wrapped = false;
    for (int64_t s = 0; s < 256 && !wrapped; ++s) {
        BlastValues v = initialBlastValues();
        v.a2 = 0;
        int64_t from = s;
        stepOddRecord(v, from);
        // From 0 the lowest step, -64, lands on 65536 - 64 = 65472, while a step of 0 to 63 stays
        // below 64, so this bound tells a wrap from a plain rise.
        wrapped = v.a2 >= 65536 - 64;
    }
    EXPECT_TRUE(wrapped);
    BlastValues v = initialBlastValues();
    // a0 and a1 are single bytes.
    v.a0 = 255;
    v.a1 = 255;
    stepEvenRecord(v);
    EXPECT_EQ(v.a1, 0);
    int64_t one = 1;
    stepOddRecord(v, one);
    EXPECT_EQ(v.a0, 1);  // 255 + 1 + 1
    // a8 near the top of 32 bits wraps instead of overflowing the conversion.
    v.a8 = 0xFFFFFFFFu;
    stepEvenRecord(v);
    EXPECT_EQ(v.a8, 0u);
}

struct MaxCounterCase {
    const char* name;
    const char* text;
    std::optional<uint64_t> want;
};

class BlasterMaxCounter : public ::testing::TestWithParam<MaxCounterCase> {};

TEST_P(BlasterMaxCounter, LeadingNumberWithAutomaticBase) {
    EXPECT_EQ(parseBlasterMaxCounter(GetParam().text), GetParam().want);
}

// The base follows the prefix: 0x10 is 16 and 010 is 8. Reading stops at the first character that
// is no digit of that base, so 09 gives 0. A minus sign is refused even after blanks, and 2^64 is
// refused rather than clamped to UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Texts, BlasterMaxCounter,
    ::testing::Values(MaxCounterCase{"decimal", "3", 3}, MaxCounterCase{"zero", "0", 0},
                      MaxCounterCase{"hexadecimal", "0x10", 16}, MaxCounterCase{"octal", "010", 8},
                      MaxCounterCase{"largest", "18446744073709551615", UINT64_MAX},
                      MaxCounterCase{"overflow", "18446744073709551616", std::nullopt},
                      MaxCounterCase{"negative", "-1", std::nullopt},
                      MaxCounterCase{"blanks_then_negative", " \t-3", std::nullopt},
                      MaxCounterCase{"plus", "+3", 3}, MaxCounterCase{"trailing_text", "3x", 3},
                      MaxCounterCase{"trailing_blank", "3 ", 3}, MaxCounterCase{"leading_blank", " 3", 3},
                      MaxCounterCase{"leading_tab_hex", "\t0x1f", 31},
                      MaxCounterCase{"octal_stops_at_nine", "09", 0},
                      MaxCounterCase{"hex_prefix_alone", "0x", 0}, MaxCounterCase{"empty", "", std::nullopt},
                      MaxCounterCase{"blanks_only", "  ", std::nullopt},
                      MaxCounterCase{"word", "many", std::nullopt}),
    [](const ::testing::TestParamInfo<MaxCounterCase>& p) { return std::string(p.param.name); });

TEST(BlasterMaxCounterFromText, UnsetMeansNoLimitAndBadTextIsIgnoredWithAWarning) {
    CapturingLogger log;
    EXPECT_EQ(blasterMaxCounter(nullptr, log), 0u);
    EXPECT_EQ(blasterMaxCounter("12", log), 12u);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(blasterMaxCounter("3x", log), 3u);
    EXPECT_TRUE(log.lines().empty());
    // Text without a leading number falls back to 0, no limit, with a warning, whereas 3x above
    // counts as 3 in silence.
    EXPECT_EQ(blasterMaxCounter("x3", log), 0u);
    EXPECT_EQ(blasterMaxCounter("-3", log), 0u);
    EXPECT_EQ(log.count(esWarning, "KELVO_BLASTER_MAXCOUNTER \"x3\" is not a whole number; no limit on the data sets."),
              1u);
    EXPECT_EQ(log.count(esWarning, "KELVO_BLASTER_MAXCOUNTER \"-3\" is not a whole number; no limit on the data sets."),
              1u);
}

TEST(BlasterLimitReached, LogsOnceThenStaysEmpty) {
    CapturingLogger log;
    dataSet_t set{20, 160, nullptr};
    EXPECT_FALSE(blasterLimitReached(2, 3, set, log));
    EXPECT_FALSE(blasterLimitReached(5, 0, set, log));  // no limit
    EXPECT_EQ(set.numSets, 20u);
    EXPECT_TRUE(blasterLimitReached(3, 3, set, log));
    // The repeat still reports the limit but adds no second line, so a sensor that is polled on
    // and on does not fill the log.
    EXPECT_TRUE(blasterLimitReached(3, 3, set, log));
    EXPECT_EQ(set.numSets, 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.count(esInfo, "blaster generated 3 data sets"), 1u);
}

TEST(Waveforms, RectangleIsHighForTheFirstHalfRoundedDown) {
    rect_wave_generator rect(0.5, 23, 0.5);
    // Half of 23 rounds down to 11, so t = 0 to 10 is high and 11 to 22 is low; 46 steps cover two
    // whole periods.
    for (uint64_t t = 0; t < 46; ++t) EXPECT_EQ(rect.value(t), t % 23 <= 10 ? 1.0 : 0.0) << "t=" << t;
}

TEST(Waveforms, SineInRadiansOverTheWaveLength) {
    sin_wave_generator sine(0.5, 15.5, 0.5);
    EXPECT_EQ(sine.value(0), 0.5);
    // 31 / 15.5 is 2 radians, so a full period takes 2 * pi * 15.5 steps, about 97, and not 15.5.
    EXPECT_DOUBLE_EQ(sine.value(31), 0.5 + 0.5 * std::sin(2.0));
}

TEST(Waveforms, NoiseWalksTheSharedSequenceAndHoldsAtTheBand) {
    noise_generator::restartSequence();
    noise_generator a(0.5, 0.05, 0.5), b(0.5, 0.1, 0.5), c(0.5, 0.07, 0.5);
    // A step is close to the second argument times (2 * state / 65536 - 1). State 1 gives 0.05 *
    // -0.99997 = -0.0499985, hence 450.0015; b then draws 98 and c draws 195, so reordering these
    // calls changes the results.
    EXPECT_NEAR(a.value(0) * 1000, 450.0015, 1e-4);
    EXPECT_NEAR(b.value(0) * 1000, 400.2991, 1e-4);
    EXPECT_NEAR(c.value(0) * 1000, 430.4166, 1e-4);
    EXPECT_EQ(noise_generator::sequenceState(), 292);

    // A walk whose step would leave the band keeps its place; the sequence still advances.
    noise_generator::restartSequence();
    noise_generator narrow(0.01, 0.05, 0.5);
    EXPECT_EQ(narrow.value(0), 0.5);  // step -0.049998 would leave [-0.01, 0.01]
    EXPECT_EQ(noise_generator::sequenceState(), 98);
    noise_generator::restartSequence();
}

}  // namespace
