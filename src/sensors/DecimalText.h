#ifndef KELVO_SENSORS_DECIMALTEXT_H
#define KELVO_SENSORS_DECIMALTEXT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// Readers of the decimal numbers in file-system command outputs. Both read
// the way a standard input stream reads a number: leading white space is
// skipped, an optional sign is taken, digits are read up to the first other
// character, and text without a digit gives 0. They never fail: a field the
// command filled with something else counts as 0, as the collectors expect.
namespace DecimalText {

// Read as a signed 64-bit number (beyond the range gives the nearest limit)
// and kept as the unsigned number of the same bits, so "-1" is 2^64 - 1.
uint64_t signedBits(std::string_view text);

// Read as an unsigned 64-bit number: a minus negates modulo 2^64 (so "-1" is
// 2^64 - 1); beyond the range gives 2^64 - 1 whatever the sign.
uint64_t unsignedValue(std::string_view text);

// Whether text starts with a minus after its leading white space: readers of
// an unsigned number that would wrap "-5" to 2^64 - 5 refuse such text first.
inline bool startsNegative(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    return first != std::string_view::npos && text[first] == '-';
}

}  // namespace DecimalText

#endif
