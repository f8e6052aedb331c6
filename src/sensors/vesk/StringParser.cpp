// Key/value lists of counter-tool replies and the conversion of their words.
#include "sensors/vesk/StringParser.h"

#include <endian.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>

#include "sensors/FixedPoint.h"
#include "sensors/LineScanner.h"

namespace {

bool isIncompleteQuote(std::string_view word) {
    return word.size() > 1 && word.front() == '\'' && word.back() != '\'';
}

// Completes a value that opened a quote from the raw text after it: up to the
// closing quote (consumed), blanks included, within kMaxQuotedTail characters.
// Without a quote there, the value is cut and the rest of the line dropped.
std::string completeQuoted(std::string_view word, LineScanner& words) {
    std::string value(word);
    std::string_view rest = words.remaining();
    const size_t quote = rest.substr(0, kMaxQuotedTail + 1).find('\'');
    if (quote != std::string_view::npos) {
        value.append(rest.substr(0, quote));
        words = LineScanner(rest.substr(quote + 1));
    } else {
        value.append(rest.substr(0, kMaxQuotedTail));
        words = LineScanner(std::string_view());
    }
    value.push_back('\'');
    return value;
}

}  // namespace

int parseKeyValue(LineScanner& words, KeyValuesMap_t& map) {
    int sawKey = 0;
    std::string_view key;
    while (words.readWord(key)) {
        sawKey = 1;
        ValueList values;
        for (;;) {
            LineScanner beforeWord = words;
            std::string_view word;
            if (!words.readWord(word)) break;
            if (word.front() == '_') {
                words = beforeWord;
                break;
            }
            values.push_back(isIncompleteQuote(word) ? completeQuoted(word, words) : std::string(word));
        }
        map[std::string(key)] = std::move(values);
    }
    return sawKey;
}

uint64_t parseUnsignedWord(std::string_view word, uint64_t maxValue) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec == std::errc::result_out_of_range) return maxValue;
    if (ec != std::errc()) return 0;
    return value > maxValue ? maxValue : value;
}

double parseDoubleWord(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    // Only a decimal number counts: from_chars would also take "inf" and "nan".
    const bool digitFirst = !word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) ||
                                              (word[0] == '.' && word.size() > 1 &&
                                               std::isdigit(static_cast<unsigned char>(word[1]))));
    if (!digitFirst) return 0.0;
    double value = 0.0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value unset here; strtod tells a huge number
        // (saturated) from one too small to tell from zero.
        value = std::strtod(std::string(word).c_str(), nullptr);
        if (std::isinf(value)) value = std::numeric_limits<double>::max();
    } else if (ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

const ValueList* getValues(const KeyValuesMap_t* map, const std::string& key, Logger& log, const char* label) {
    if (map == nullptr) {
        log.logDebug("No values in: '%s'", label);
        return nullptr;
    }
    auto found = map->find(key);
    if (found == map->end()) {
        log.logDebug("Key '%s' not found in '%s'", key.c_str(), label);
        return nullptr;
    }
    return &found->second;
}

const char* getValue(const KeyValuesMap_t* map, const std::string& key, Logger& log, const char* label) {
    const ValueList* values = getValues(map, key, log, label);
    if (values == nullptr) return nullptr;
    if (values->size() != 1) {
        log.logDebug("No values for key: '%s'", key.c_str());
        return nullptr;
    }
    return values->front().c_str();
}

namespace {

template <class Unsigned>
Unsigned parseUnsigned(std::string_view word) {
    return static_cast<Unsigned>(parseUnsignedWord(word, std::numeric_limits<Unsigned>::max()));
}

uint16_t toNetwork(uint16_t value) { return htobe16(value); }
uint32_t toNetwork(uint32_t value) { return htobe32(value); }
uint64_t toNetwork(uint64_t value) { return htobe64(value); }

// The key's single value as an unsigned number in network order; 0 on failure.
template <class Unsigned>
bool getSingleUnsigned(const KeyValuesMap_t* map, const std::string& key, Unsigned& out, Logger& log,
                       const char* label) {
    out = 0;
    const char* word = getValue(map, key, log, label);
    if (word == nullptr) return false;
    out = toNetwork(parseUnsigned<Unsigned>(word));
    return true;
}

uint64_t parseFixedMicros(std::string_view word) { return htobe64(secondsToMicros(parseDoubleWord(word))); }

// The value list when it holds exactly `count` words; otherwise null (the
// missing part or key logged, a wrong count not).
const ValueList* valuesOfCount(const KeyValuesMap_t* map, const std::string& key, size_t count, Logger& log,
                               const char* label) {
    const ValueList* values = getValues(map, key, log, label);
    return values != nullptr && values->size() == count ? values : nullptr;
}

}  // namespace

bool getInt16(const KeyValuesMap_t* map, const std::string& key, uint16_t& out, Logger& log, const char* label) {
    return getSingleUnsigned(map, key, out, log, label);
}

bool getInt32(const KeyValuesMap_t* map, const std::string& key, uint32_t& out, Logger& log, const char* label) {
    return getSingleUnsigned(map, key, out, log, label);
}

bool getInt64(const KeyValuesMap_t* map, const std::string& key, uint64_t& out, Logger& log, const char* label) {
    return getSingleUnsigned(map, key, out, log, label);
}

bool getDouble(const KeyValuesMap_t* map, const std::string& key, double& out, Logger& log, const char* label) {
    out = 0.0;
    const char* word = getValue(map, key, log, label);
    if (word == nullptr) return false;
    out = parseDoubleWord(word);
    return true;
}

bool getIIPair(const KeyValuesMap_t* map, const std::string& key, uint32_t& first, uint32_t& second, Logger& log,
               const char* label) {
    const ValueList* values = valuesOfCount(map, key, 2, log, label);
    if (values == nullptr) return false;
    first = htobe32(parseUnsigned<uint32_t>((*values)[0]));
    second = htobe32(parseUnsigned<uint32_t>((*values)[1]));
    return true;
}

bool getIFPair(const KeyValuesMap_t* map, const std::string& key, uint32_t& first, uint64_t& second, Logger& log,
               const char* label) {
    const ValueList* values = valuesOfCount(map, key, 2, log, label);
    if (values == nullptr) return false;
    first = htobe32(parseUnsigned<uint32_t>((*values)[0]));
    second = parseFixedMicros((*values)[1]);
    return true;
}

bool getIFFFQuad(const KeyValuesMap_t* map, const std::string& key, uint32_t& first, uint64_t& second,
                 uint64_t& third, uint64_t& fourth, Logger& log, const char* label) {
    const ValueList* values = valuesOfCount(map, key, 4, log, label);
    if (values == nullptr) return false;
    first = htobe32(parseUnsigned<uint32_t>((*values)[0]));
    second = parseFixedMicros((*values)[1]);
    third = parseFixedMicros((*values)[2]);
    fourth = parseFixedMicros((*values)[3]);
    return true;
}

bool getInt64Array(const KeyValuesMap_t* map, const std::string& key, uint64_t* values, uint32_t count, Logger& log,
                   const char* label) {
    const ValueList* words = getValues(map, key, log, label);
    if (words == nullptr || words->size() < count) return false;
    for (uint32_t i = 0; i < count; ++i) values[i] = htobe64(parseUnsigned<uint64_t>((*words)[i]));
    return true;
}
