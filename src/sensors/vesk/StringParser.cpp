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

// Splits the rest of a reply line into keys and value words, then serves lookups that turn those
// words into numbers. parseKeyValue fills a ReplyStore and returns one part; the get functions
// search such a part through getValues, check how many words the key has, and convert them.
// Integers and times leave in network byte order, only getDouble keeps host order. Bad input shows
// as a false result, a null pointer, or a zero or clamped number.
bool isIncompleteQuote(std::string_view word) {
    return word.size() > 1 && word.front() == '\'' && word.back() != '\'';
}

// Completes a value that opened a quote from the raw text after it: up to the
// closing quote (consumed), blanks included, within kMaxQuotedTail characters.
// Without a quote there, the value is cut and the rest of the line dropped.
void addQuoted(std::string_view word, LineScanner& words, ReplyStore& store) {
    std::string_view rest = words.remaining();
    // One character more than the limit is searched, so a closing quote right after a tail of 255
    // characters is still found.
    const size_t quote = rest.substr(0, kMaxQuotedTail + 1).find('\'');
    if (quote != std::string_view::npos) {
        // For `'a b' _k_` the word is `'a` and the tail ` b`, so the stored value is `'a b'` with
        // both quotes kept, and scanning goes on after the closing one.
        store.addValue({word, rest.substr(0, quote), "'"});
        words = LineScanner(rest.substr(quote + 1));
    } else {
        store.addValue({word, rest.substr(0, kMaxQuotedTail), "'"});
        // The empty scanner makes the next readWord fail, which ends both loops of parseKeyValue.
        words = LineScanner(std::string_view());
    }
}

}  // namespace

KeyValues parseKeyValue(LineScanner& words, ReplyStore& store) {
    store.beginPart();
    std::string_view key;
    while (words.readWord(key)) {
        // The first word of the text becomes a key whatever it starts with; later keys are
        // recognised by their leading underscore.
        store.addKey(key);
        for (;;) {
            // The copy allows one word of look-ahead: a word that turns out to be the next key is
            // put back for the outer loop. In `_a_ _b_ 1`, `_a_` therefore ends up with no values.
            LineScanner beforeWord = words;
            std::string_view word;
            if (!words.readWord(word)) break;
            if (word.front() == '_') {
                words = beforeWord;
                break;
            }
            // A lone quote character is not an open quote and is stored as it is. Underscore words
            // inside a quoted value are consumed here and never taken for keys.
            if (isIncompleteQuote(word)) {
                addQuoted(word, words, store);
            } else {
                store.addValue({word});
            }
        }
    }
    return store.endPart();
}

uint64_t parseUnsignedWord(std::string_view word, uint64_t maxValue) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    uint64_t value = 0;
    // For an unsigned type from_chars accepts no minus, so "-5" ends as 0, while "12ab" gives 12.
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec == std::errc::result_out_of_range) return maxValue;
    if (ec != std::errc()) return 0;
    // Clamping keeps a large number large: 70000 with a maximum of 65535 gives 65535, where a
    // plain cast to 16 bits would give 4464.
    return value > maxValue ? maxValue : value;
}

int32_t parseReturnCodeWord(std::string_view word) {
    if (word.empty() || word.front() != '-') return static_cast<int32_t>(parseUnsignedWord(word, UINT32_MAX));
    word.remove_prefix(1);
    if (!word.empty() && word.front() == '+') return 0;  // one sign only
    // Parsed with the 64-bit maximum so that a magnitude beyond 32 bits stays visible to the next
    // check. Clamped to 32 bits, "-4294967296" would negate to 1 instead of giving -1.
    const uint64_t magnitude = parseUnsignedWord(word, UINT64_MAX);
    if (magnitude > UINT32_MAX) return -1;
    return static_cast<int32_t>(0u - static_cast<uint32_t>(magnitude));
}

double parseDoubleWord(std::string_view word) {
    bool negative = false;
    // The sign is taken off by hand because from_chars rejects a leading plus. A second sign, as
    // in "+-5", then fails the digit test and gives 0.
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
        // "1e400" becomes the largest finite double, so no infinity reaches the conversion to
        // microseconds.
        if (std::isinf(value)) value = std::numeric_limits<double>::max();
    } else if (ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

bool getValues(const KeyValues& part, const std::string& key, ValueWords& values, Logger& log, const char* label) {
    if (!part) {
        log.logDebug("No values in: '%s'", label);
        return false;
    }
    if (!part.find(key, values)) {
        log.logDebug("Key '%s' not found in '%s'", key.c_str(), label);
        return false;
    }
    return true;
}

const char* getValue(const KeyValues& part, const std::string& key, Logger& log, const char* label) {
    ValueWords values;
    if (!getValues(part, key, values, log, label)) return nullptr;
    // A key with two values ends here too, under the same message as a key with none.
    if (values.size() != 1) {
        log.logDebug("No values for key: '%s'", key.c_str());
        return nullptr;
    }
    return *values.begin();
}

namespace {

template <class Unsigned>
Unsigned parseUnsigned(std::string_view word) {
    // The limit is the target type's own maximum, so the cast loses no bits.
    return static_cast<Unsigned>(parseUnsignedWord(word, std::numeric_limits<Unsigned>::max()));
}

uint16_t toNetwork(uint16_t value) { return htobe16(value); }
uint32_t toNetwork(uint32_t value) { return htobe32(value); }
uint64_t toNetwork(uint64_t value) { return htobe64(value); }

// The key's single value as an unsigned number in network order; 0 on failure.
template <class Unsigned>
bool getSingleUnsigned(const KeyValues& part, const std::string& key, Unsigned& out, Logger& log,
                       const char* label) {
    // Cleared first so that each failure leaves 0, which is the same in either byte order.
    out = 0;
    const char* word = getValue(part, key, log, label);
    if (word == nullptr) return false;
    out = toNetwork(parseUnsigned<Unsigned>(word));
    return true;
}

// "1.5" seconds becomes 1500000 microseconds, then big-endian.
uint64_t parseFixedMicros(std::string_view word) { return htobe64(secondsToMicros(parseDoubleWord(word))); }

// The key's values when there are exactly `count` of them (the missing part
// or key logged, a wrong count not).
bool valuesOfCount(const KeyValues& part, const std::string& key, uint32_t count, ValueWords& values, Logger& log,
                   const char* label) {
    return getValues(part, key, values, log, label) && values.size() == count;
}

}  // namespace

bool getInt16(const KeyValues& part, const std::string& key, uint16_t& out, Logger& log, const char* label) {
    return getSingleUnsigned(part, key, out, log, label);
}

bool getInt32(const KeyValues& part, const std::string& key, uint32_t& out, Logger& log, const char* label) {
    return getSingleUnsigned(part, key, out, log, label);
}

bool getInt64(const KeyValues& part, const std::string& key, uint64_t& out, Logger& log, const char* label) {
    return getSingleUnsigned(part, key, out, log, label);
}

bool getDouble(const KeyValues& part, const std::string& key, double& out, Logger& log, const char* label) {
    out = 0.0;
    const char* word = getValue(part, key, log, label);
    if (word == nullptr) return false;
    out = parseDoubleWord(word);
    return true;
}

bool getIIPair(const KeyValues& part, const std::string& key, uint32_t& first, uint32_t& second, Logger& log,
               const char* label) {
    ValueWords values;
    // The count is checked before the first write, so a failure leaves both outputs untouched.
    if (!valuesOfCount(part, key, 2, values, log, label)) return false;
    auto word = values.begin();
    first = htobe32(parseUnsigned<uint32_t>(*word));
    second = htobe32(parseUnsigned<uint32_t>(*++word));
    return true;
}

bool getIFPair(const KeyValues& part, const std::string& key, uint32_t& first, uint64_t& second, Logger& log,
               const char* label) {
    ValueWords values;
    if (!valuesOfCount(part, key, 2, values, log, label)) return false;
    auto word = values.begin();
    first = htobe32(parseUnsigned<uint32_t>(*word));
    // The increment comes before the read, so this takes the second word: values `3 0.25` give 3
    // and 250000.
    second = parseFixedMicros(*++word);
    return true;
}

bool getIFFFQuad(const KeyValues& part, const std::string& key, uint32_t& first, uint64_t& second,
                 uint64_t& third, uint64_t& fourth, Logger& log, const char* label) {
    ValueWords values;
    if (!valuesOfCount(part, key, 4, values, log, label)) return false;
    auto word = values.begin();
    first = htobe32(parseUnsigned<uint32_t>(*word));
    second = parseFixedMicros(*++word);
    third = parseFixedMicros(*++word);
    fourth = parseFixedMicros(*++word);
    return true;
}

bool getInt64Array(const KeyValues& part, const std::string& key, uint64_t* values, uint32_t count, Logger& log,
                   const char* label) {
    ValueWords words;
    // Unlike the pairs, extra values are accepted and ignored: with count 2, `5 6 7` yields 5 and
    // 6. The caller's array must have room for count elements.
    if (!getValues(part, key, words, log, label) || words.size() < count) return false;
    auto word = words.begin();
    for (uint32_t i = 0; i < count; ++i, ++word) values[i] = htobe64(parseUnsigned<uint64_t>(*word));
    return true;
}
