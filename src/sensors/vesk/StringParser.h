#ifndef KELVO_SENSORS_VESK_STRINGPARSER_H
#define KELVO_SENSORS_VESK_STRINGPARSER_H

// Key/value lists of counter-tool reply lines, and the conversion of a key's
// value words into the numbers the counter sensors put into their records.
// The lookups log what is missing at Debug on the caller's logger, under a
// label that names the part of the record; nothing here throws.

#include <cstdint>
#include <string>
#include <string_view>

#include "sensors/vesk/ReplyStore.h"
#include "util/Logger.h"

class LineScanner;

// Longest tail of a quoted value taken from the line after its first word.
constexpr std::size_t kMaxQuotedTail = 255;

// Reads the rest of a line as keys, each followed by its values, into the
// store, and returns them as one part (a later occurrence of a key replaces
// the earlier).
KeyValues parseKeyValue(LineScanner& words, ReplyStore& store);

// Word conversions. Unsigned: decimal digits (an optional '+'), reading stops
// at the first other character; no number, or a negative one, gives 0, and a
// number beyond the width gives its largest value. Double: no number gives 0.
uint64_t parseUnsignedWord(std::string_view word, uint64_t maxValue);
// The tool's return code: read as a stream reads an unsigned 32-bit number,
// where a leading minus negates modulo 2^32 (a magnitude beyond 32 bits gives
// the largest value), seen as signed. So "-1" and "4294967295" are -1: any
// negative code is an error, never 0.
int32_t parseReturnCodeWord(std::string_view word);
double parseDoubleWord(std::string_view word);

// The key's values; false when the part or the key is absent.
bool getValues(const KeyValues& part, const std::string& key, ValueWords& values, Logger& log, const char* label);
// The key's single value, or null (also when it has not exactly one).
const char* getValue(const KeyValues& part, const std::string& key, Logger& log, const char* label);

// Single values; integers come back in network byte order, doubles in host
// order. The output is 0 whenever the result is false.
bool getInt16(const KeyValues& part, const std::string& key, uint16_t& out, Logger& log, const char* label);
bool getInt32(const KeyValues& part, const std::string& key, uint32_t& out, Logger& log, const char* label);
bool getInt64(const KeyValues& part, const std::string& key, uint64_t& out, Logger& log, const char* label);
bool getDouble(const KeyValues& part, const std::string& key, double& out, Logger& log, const char* label);

// Several values, all in network byte order; F marks a time in seconds given
// as fixed-point microseconds. A wrong count of values fails silently and
// leaves the outputs as they were.
bool getIIPair(const KeyValues& part, const std::string& key, uint32_t& first, uint32_t& second, Logger& log,
               const char* label);
bool getIFPair(const KeyValues& part, const std::string& key, uint32_t& first, uint64_t& second, Logger& log,
               const char* label);
bool getIFFFQuad(const KeyValues& part, const std::string& key, uint32_t& first, uint64_t& second,
                 uint64_t& third, uint64_t& fourth, Logger& log, const char* label);
// The first count values into values[0 .. count-1]; fails without writing
// when the key has fewer.
bool getInt64Array(const KeyValues& part, const std::string& key, uint64_t* values, uint32_t count, Logger& log,
                   const char* label);

#endif
