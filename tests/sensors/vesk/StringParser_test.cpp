// Value words of counter-tool records turned into record numbers: the word
// conversions as one table, the lookups with their messages, the
// seconds-to-microseconds fixed point.
#include <endian.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sensors/FixedPoint.h"
#include "sensors/LineScanner.h"
#include "sensors/vesk/StringParser.h"
#include "support/CaseName.h"
#include "support/fake/CapturingLogger.h"

namespace {

// max is the largest value of the target width; anything larger is cut down to it.
struct UnsignedCase {
    const char* name;
    const char* word;
    uint64_t max;
    uint64_t want;
};

// Reading stops at the first character that is not a digit, so "12abc" gives 12 and a word without
// leading digits gives 0. A negative number becomes 0 instead of wrapping around to a huge one.
// Too large a value ends at the limit: 70000 becomes 65535 for 16 bits.
const UnsignedCase kUnsignedCases[] = {
    {"Plain", "7", UINT32_MAX, 7},
    {"Plus", "+7", UINT32_MAX, 7},
    {"StopsAtLetter", "12abc", UINT32_MAX, 12},
    {"Letters", "abc", UINT64_MAX, 0},
    {"NegativeIsZero", "-5", UINT64_MAX, 0},
    {"Empty", "", UINT64_MAX, 0},
    {"SaturatesWidth", "70000", UINT16_MAX, UINT16_MAX},
    {"U64Max", "18446744073709551615", UINT64_MAX, UINT64_MAX},
    {"BeyondU64", "18446744073709551616", UINT64_MAX, UINT64_MAX},
    {"DecimalStopsAtPoint", "3.9", UINT32_MAX, 3},
};

class UnsignedWord : public ::testing::TestWithParam<UnsignedCase> {};
TEST_P(UnsignedWord, Converts) {
    EXPECT_EQ(parseUnsignedWord(GetParam().word, GetParam().max), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Cases, UnsignedWord, ::testing::ValuesIn(kUnsignedCases), testsupport::CaseName());

// The tool's return code: a negative one must never read as success.
struct ReturnCodeCase {
    const char* name;
    const char* word;
    int32_t want;
};

// The word is read as an unsigned 32-bit number and its bits are taken as signed, so 4294967295 is
// -1. A minus negates modulo 2 to the 32nd, which turns -4294967295 into 1. Beyond that range the
// result is -1 whatever the sign. Only one sign is accepted, so "-+1" has no digits and gives 0.
const ReturnCodeCase kReturnCodeCases[] = {
    {"Zero", "0", 0},
    {"Positive", "22", 22},
    {"MinusOne", "-1", -1},
    {"MinusTwentyTwo", "-22", -22},
    {"LargestUnsignedIsMinusOne", "4294967295", -1},
    {"BeyondUnsignedSaturates", "4294967296", -1},
    {"NegativeBeyondUnsignedSaturates", "-4294967296", -1},
    {"NegativeLargestWraps", "-4294967295", 1},
    {"MinusZero", "-0", 0},
    {"TwoSigns", "-+1", 0},
    {"MinusAlone", "-", 0},
    {"Letters", "abc", 0},
    {"StopsAtLetter", "-5x", -5},
};

class ReturnCodeWord : public ::testing::TestWithParam<ReturnCodeCase> {};
TEST_P(ReturnCodeWord, Converts) { EXPECT_EQ(parseReturnCodeWord(GetParam().word), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, ReturnCodeWord, ::testing::ValuesIn(kReturnCodeCases), testsupport::CaseName());

struct DoubleCase {
    const char* name;
    const char* word;
    double want;
};

// The result is always finite: the words inf and nan count as no number, and an exponent too large
// for a double ends at the largest finite value.
const DoubleCase kDoubleCases[] = {
    {"Fraction", "0.25", 0.25},
    {"Exponent", "1.5e-6", 1.5e-6},
    {"Negative", "-2", -2.0},
    {"LeadingPoint", ".5", 0.5},
    {"StopsAtLetter", "3x", 3.0},
    {"Letters", "abc", 0.0},
    {"InfinityIsNotANumber", "inf", 0.0},
    {"NanIsNotANumber", "nan", 0.0},
    {"HugeSaturates", "1e999", std::numeric_limits<double>::max()},
    {"TinyIsZero", "1e-999", 0.0},
};

class DoubleWord : public ::testing::TestWithParam<DoubleCase> {};
TEST_P(DoubleWord, Converts) { EXPECT_EQ(parseDoubleWord(GetParam().word), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, DoubleWord, ::testing::ValuesIn(kDoubleCases), testsupport::CaseName());

struct FixedCase {
    const char* name;
    double seconds;
    uint64_t want;
};

const FixedCase kFixedCases[] = {
    {"Zero", 0.0, 0},
    {"HalfMicroRoundsUp", 0.0000015, 2},
    {"BelowHalfMicro", 0.0000004, 0},
    {"Seconds", 1.5, 1500000},
    {"Negative", -1.0, 0},
    {"NaN", std::nan(""), 0},
    {"MinusInfinity", -INFINITY, 0},
    {"LargeStillFits", 1.8e13, 18000000000000000000u},
    {"BeyondTwoTo64Saturates", 1.9e13, UINT64_MAX},
    {"InfinitySaturates", INFINITY, UINT64_MAX},
};

class FixedPoint : public ::testing::TestWithParam<FixedCase> {};
TEST_P(FixedPoint, SecondsToMicros) { EXPECT_EQ(secondsToMicros(GetParam().seconds), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(Cases, FixedPoint, ::testing::ValuesIn(kFixedCases), testsupport::CaseName());

class ValueLookup : public ::testing::Test {
protected:
    // One record line's keys, as the reply parser stores them.
    KeyValues keysOf(std::string_view line) {
        LineScanner words(line);
        return parseKeyValue(words, store);
    }
    // Must stay declared before map: members are initialised in this order, and the initialiser of
    // map already parses into the store.
    ReplyStore store;
    // The keys differ in how many values follow them, from none to six. _none_ has none because
    // the next word, _big_, is a key itself.
    KeyValues map = keysOf("_one_ 7 _two_ 12 0.0000015 _secs_ 3 1.5 _three_ 1 2 3 _six_ 1 2 3 4 5 6 _none_ "
                           "_big_ 70000 _word_ abc _dbl_ 0.25");
    CapturingLogger log;
};

TEST_F(ValueLookup, SingleValuesInNetworkOrder) {
    // Starts at a value other than the expected one, so a lookup that returned true without
    // writing would be noticed.
    uint32_t u32 = 1;
    EXPECT_TRUE(getInt32(map, "_one_", u32, log, "main"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&u32), 4), std::string("\0\0\0\x07", 4));
    uint16_t u16 = 0;
    EXPECT_TRUE(getInt16(map, "_big_", u16, log, "main"));
    // 70000 does not fit and is cut to the limit. Its bytes are all ones, so the check needs no
    // conversion from network order.
    EXPECT_EQ(u16, 0xFFFF);
    uint64_t u64 = 1;
    // A word that is no number is not a failed lookup: the value is 0 and the result still true.
    EXPECT_TRUE(getInt64(map, "_word_", u64, log, "main"));
    EXPECT_EQ(u64, 0u);
    double d = 0;
    EXPECT_TRUE(getDouble(map, "_dbl_", d, log, "main"));
    // The double is compared directly, as it stays in host order, unlike the integers.
    EXPECT_EQ(d, 0.25);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ValueLookup, SingleValueFailuresLogAndZero) {
    uint32_t u32 = 5;
    // The single-value lookup wants exactly one value. Given two it fails, clears the output and
    // logs the same text as for a key without values.
    EXPECT_FALSE(getInt32(map, "_two_", u32, log, "main"));
    EXPECT_EQ(u32, 0u);
    EXPECT_EQ(log.count(LogNameSpace::esDebug, "No values for key: '_two_'"), 1u);
    EXPECT_EQ(getValue(map, "_missing_", log, "read"), nullptr);
    EXPECT_EQ(log.count(LogNameSpace::esDebug, "Key '_missing_' not found in 'read'"), 1u);
    EXPECT_EQ(getValue(KeyValues(), "_one_", log, "write"), nullptr);
    EXPECT_EQ(log.count(LogNameSpace::esDebug, "No values in: 'write'"), 1u);
    EXPECT_EQ(getValue(map, "_none_", log, "main"), nullptr);
}

TEST_F(ValueLookup, PairsAndQuad) {
    uint32_t first = 0, second32 = 0;
    uint64_t second = 0, third = 9, fourth = 9;
    // The first word is read as an integer and the second as seconds, so 0.0000015 arrives as 2
    // microseconds.
    EXPECT_TRUE(getIFPair(map, "_two_", first, second, log, "ifpair"));
    EXPECT_EQ(be32toh(first), 12u);
    EXPECT_EQ(be64toh(second), 2u);
    EXPECT_TRUE(getIFPair(map, "_secs_", first, second, log, "ifpair"));
    EXPECT_EQ(be32toh(first), 3u);
    EXPECT_EQ(be64toh(second), 1500000u);
    EXPECT_TRUE(getIIPair(map, "_secs_", first, second32, log, "iipair"));
    // Read as an integer, the word 1.5 stops at the point and gives 1, where the lookup above made
    // 1500000 of it.
    EXPECT_EQ(be32toh(second32), 1u);

    first = 42;
    second = 43;
    // Three values where four are needed: the count is checked before anything is written, so the
    // outputs keep their old contents. The single-value lookup clears its output instead.
    EXPECT_FALSE(getIFFFQuad(map, "_three_", first, second, third, fourth, log, "ifffquad"));
    EXPECT_EQ(first, 42u);
    EXPECT_EQ(second, 43u);
    EXPECT_EQ(third, 9u);
    EXPECT_TRUE(log.lines().empty()) << "a wrong count fails without a message";
    EXPECT_FALSE(getIIPair(KeyValues(), "_two_", first, second32, log, "iipair"));
    EXPECT_EQ(log.count(LogNameSpace::esDebug, "No values in: 'iipair'"), 1u);
}

TEST_F(ValueLookup, Int64Array) {
    uint64_t values[5] = {};
    // Five of the six values are asked for. A surplus is allowed and the first five are taken, in
    // order.
    EXPECT_TRUE(getInt64Array(map, "_six_", values, 5, log, "mainArray"));
    for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(be64toh(values[i]), i + 1);
    uint64_t untouched[5] = {9, 9, 9, 9, 9};
    // Too few values fail as a whole; not even the first three are copied.
    EXPECT_FALSE(getInt64Array(map, "_three_", untouched, 5, log, "mainArray"));
    EXPECT_EQ(untouched[0], 9u);
    // Asking for zero values succeeds for a key that has none, but the key itself must exist.
    EXPECT_TRUE(getInt64Array(map, "_none_", untouched, 0, log, "mainArray"));
    EXPECT_FALSE(getInt64Array(map, "_absent_", untouched, 0, log, "mainArray"));
}

}  // namespace
