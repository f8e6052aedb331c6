/*
 * Checks how decimal text becomes 64-bit numbers by feeding each row of one table to both the
 * signed and the unsigned reader. Both results are compared as uint64_t, so a negative signed
 * value is stated by its two's complement bits, and one row can show where the two readers part.
 */
#include "sensors/DecimalText.h"
#include "support/CaseName.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
// 2^63, the bit pattern of the lowest int64_t; the sum is done in uint64_t, where it still fits.
constexpr uint64_t kInt64MinBits = kInt64Max + 1;

struct NumberCase {
    const char* name;
    const char* text;
    uint64_t signedBits;
    uint64_t unsignedValue;
};

// Negative text wraps in the unsigned column: for -9223372036854775809 it is 2^64 - (2^63 + 1) =
// 2^63 - 1, which is kInt64Max, while the signed column stops at the lowest value.
const NumberCase kNumberCases[] = {
    {"plain", "12345", 12345, 12345},
    {"leading_white_space", " \t\n 42", 42, 42},
    {"stops_at_letters", "12abc", 12, 12},
    {"empty", "", 0, 0},
    {"letters_only", "abc", 0, 0},
    {"sign_only", "-", 0, 0},
    {"plus_sign", "+7", 7, 7},
    {"minus_one_wraps", "-1", kMax, kMax},
    {"minus_two", "-2", kMax - 1, kMax - 1},
    {"space_after_sign", "- 5", 0, 0},
    {"int64_max", "9223372036854775807", kInt64Max, kInt64Max},
    {"beyond_int64_saturates_signed", "9223372036854775808", kInt64Max, kInt64MinBits},
    {"uint64_max", "18446744073709551615", kInt64Max, kMax},
    {"beyond_uint64", "18446744073709551616", kInt64Max, kMax},
    {"int64_min", "-9223372036854775808", kInt64MinBits, kInt64MinBits},
    {"below_int64_min", "-9223372036854775809", kInt64MinBits, kInt64Max},
    {"far_below_range", "-99999999999999999999999", kInt64MinBits, kMax},
    {"hex_is_not_read", "0x1f", 0, 0},
    {"decimal_point_ends", "1.5", 1, 1},
    {"newline_after", "77\n", 77, 77},
};

class DecimalTextCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DecimalTextCases, ReadsLikeAStream) {
    const NumberCase& c = GetParam();
    EXPECT_EQ(DecimalText::signedBits(c.text), c.signedBits);
    EXPECT_EQ(DecimalText::unsignedValue(c.text), c.unsignedValue);
}

INSTANTIATE_TEST_SUITE_P(Numbers, DecimalTextCases, ::testing::ValuesIn(kNumberCases), testsupport::CaseName());

}  // namespace
