#include "sensors/misc/BlasterLimit.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "util/Logger.h"

const char* const BLASTER_MAXCOUNTER_ENV = "KELVO_BLASTER_MAXCOUNTER";

std::optional<uint64_t> parseBlasterMaxCounter(std::string_view text) {
    // strtoull alone would take "-1" as the largest number and "3x" as 3.
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
    if (errno != 0 || end != copy.c_str() + copy.size()) return std::nullopt;
    return static_cast<uint64_t>(value);
}

uint64_t blasterMaxCounter(const char* text, Logger& log) {
    if (text == nullptr) return 0;
    std::optional<uint64_t> value = parseBlasterMaxCounter(text);
    if (value) return *value;
    log.logWarning("%s \"%.64s\" is not a whole number; no limit on the data sets.", BLASTER_MAXCOUNTER_ENV, text);
    return 0;
}

bool blasterLimitReached(uint64_t produced, uint64_t maxCounter, dataSet_t& set, Logger& log) {
    if (maxCounter == 0 || produced != maxCounter) return false;
    if (set.numSets != 0) log.logInfo("blaster generated %lu data sets", static_cast<unsigned long>(maxCounter));
    set.numSets = 0;
    return true;
}
