/*
 * Turns the limit's text into a number and decides, from a sensor's count of productive polls,
 * when its data set must stay empty.
 */
#include "sensors/misc/BlasterLimit.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "sensors/DecimalText.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"

const char* const BLASTER_MAXCOUNTER_ENV = "KELVO_BLASTER_MAXCOUNTER";

std::optional<uint64_t> parseBlasterMaxCounter(std::string_view text) {
    // strtoull would take "-3" as 2^64 - 3: a wrapped limit nobody asked for.
    if (DecimalText::startsNegative(text)) return std::nullopt;
    // strtoull needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    const char* start = copy.c_str();
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old ERANGE would reject a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, 0);
    if (end == start || errno == ERANGE) return std::nullopt;
    return static_cast<uint64_t>(value);
}

uint64_t blasterMaxCounter(const char* text, Logger& log) {
    if (text == nullptr) return 0;
    std::optional<uint64_t> value = parseBlasterMaxCounter(text);
    // The text "0" is valid and also means no limit.
    if (value) return *value;
    log.logWarning("%s \"%s\" is not a whole number; no limit on the data sets.", BLASTER_MAXCOUNTER_ENV,
                   logExcerpt(text, 64).c_str());
    return 0;
}

bool blasterLimitReached(uint64_t produced, uint64_t maxCounter, dataSet_t& set, Logger& log) {
    // Tests equality, so callers must not count past the limit.
    if (maxCounter == 0 || produced != maxCounter) return false;
    if (set.numSets != 0) log.logInfo("blaster generated %lu data sets", static_cast<unsigned long>(maxCounter));
    set.numSets = 0;
    return true;
}
