/*
 * Reads a number in two stages: one scan collects sign, magnitude and overflow, then each public
 * function maps these to 64 bits by its own range rule. The two differ in the upper half of the
 * range: 9223372036854775808 is cut to 2^63 - 1 by signedBits() but kept by unsignedValue().
 */
#include "sensors/DecimalText.h"

#include <limits>

namespace {

struct Digits {
    bool negative = false;
    bool any = false;
    bool overflow = false;  // the magnitude does not fit in 64 bits
    uint64_t magnitude = 0;
};

bool isStreamSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Digits readDigits(std::string_view text) {
    Digits d;
    std::size_t i = 0;
    while (i < text.size() && isStreamSpace(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        ++i;
    }
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        d.any = true;
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before multiplying, since the product would wrap unnoticed. After
        // 1844674407370955161 a digit 5 still fits, while 6 lowers the bound to
        // 1844674407370955160 and overflows.
        if (d.magnitude > (kMax - digit) / 10) {
            // The flag stays set while later digits are still scanned, so magnitude is meaningless
            // from here on; both readers look at the flag first.
            d.overflow = true;
        } else {
            d.magnitude = d.magnitude * 10 + digit;
        }
    }
    return d;
}

}  // namespace

namespace DecimalText {

uint64_t signedBits(std::string_view text) {
    Digits d = readDigits(text);
    if (!d.any) return 0;
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    int64_t value;
    if (d.negative) {
        // The magnitude of INT64_MIN is one more than that of INT64_MAX.
        value = (d.overflow || d.magnitude > kMaxPositive) ? std::numeric_limits<int64_t>::min()
                                                            : -static_cast<int64_t>(d.magnitude);
    } else {
        value = (d.overflow || d.magnitude > kMaxPositive) ? std::numeric_limits<int64_t>::max()
                                                            : static_cast<int64_t>(d.magnitude);
    }
    return static_cast<uint64_t>(value);
}

uint64_t unsignedValue(std::string_view text) {
    Digits d = readDigits(text);
    if (!d.any) return 0;
    // Has to precede the sign step, which would otherwise negate a meaningless magnitude.
    if (d.overflow) return std::numeric_limits<uint64_t>::max();
    return d.negative ? (0 - d.magnitude) : d.magnitude;
}

}  // namespace DecimalText
