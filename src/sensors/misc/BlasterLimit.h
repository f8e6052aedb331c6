#ifndef KELVO_SENSORS_MISC_BLASTERLIMIT_H
#define KELVO_SENSORS_MISC_BLASTERLIMIT_H

// The poll limit shared by the blaster sensors: after that many polls with
// records they answer with empty data sets, so a collector test can count
// exactly what arrives.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ipfix/MetricsMetadata.h"

class Logger;

// Environment variable holding the limit.
extern const char* const BLASTER_MAXCOUNTER_ENV;  // "KELVO_BLASTER_MAXCOUNTER"

// The number the text starts with, as strtoull reads it: leading blanks
// skipped, base from the prefix (0x hexadecimal, leading-0 octal, else
// decimal), anything after the number ignored. nullopt when the text holds
// no number, is negative or overflows 64 bits.
std::optional<uint64_t> parseBlasterMaxCounter(std::string_view text);

// The limit from the variable's text (null: unset); 0 = no limit. Text that
// gives no number is ignored with a warning.
uint64_t blasterMaxCounter(const char* text, Logger& log);

// True when `produced` polls reached the limit: the set is emptied, and the
// poll that first finds it so logs how many sets were made.
bool blasterLimitReached(uint64_t produced, uint64_t maxCounter, dataSet_t& set, Logger& log);

#endif
