#ifndef KELVO_SENSORS_LINESCANNER_H
#define KELVO_SENSORS_LINESCANNER_H

#include <charconv>
#include <cstdint>
#include <string_view>

#include "util/string_util.h"

// Reads white-space separated items from one line of a statistics file or of a
// tool's reply (the kernel files, the counter reply).
// Every read stays within the line it was given: a short or garbled line never
// takes a value from the next line. A failed read consumes nothing.
class LineScanner {
public:
    explicit LineScanner(std::string_view line) : rest(line) {}

    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    void skipSpace() {
        size_t i = 0;
        while (i < rest.size() && isSpace(rest[i])) ++i;
        rest.remove_prefix(i);
    }

    bool atEnd() {
        skipSpace();
        return rest.empty();
    }

    // The unread part of the line, from the current position.
    std::string_view remaining() const { return rest; }

    // Unsigned decimal; false when no digit follows or the number does not fit.
    template <class Unsigned>
    bool readUnsigned(Unsigned& value) {
        skipSpace();
        return parse(value, 10);
    }
    bool readU64(uint64_t& value) { return readUnsigned(value); }
    bool readU32(uint32_t& value) { return readUnsigned(value); }

    // Signed decimal with an optional sign.
    bool readI64(int64_t& value) {
        skipSpace();
        std::string_view saved = rest;
        if (!rest.empty() && rest.front() == '+') {
            rest.remove_prefix(1);
            if (!rest.empty() && rest.front() == '-') {
                rest = saved;
                return false;
            }
        }
        if (parse(value, 10)) return true;
        rest = saved;
        return false;
    }

    bool readDouble(double& value) {
        skipSpace();
        double parsed = 0.0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parsed);
        if (ec != std::errc()) return false;
        value = parsed;
        rest.remove_prefix(static_cast<size_t>(end - rest.data()));
        return true;
    }

    // The next run of non-space characters.
    bool readWord(std::string_view& word) {
        skipSpace();
        size_t n = 0;
        while (n < rest.size() && !isSpace(rest[n])) ++n;
        if (n == 0) return false;
        word = rest.substr(0, n);
        rest.remove_prefix(n);
        return true;
    }

    // The next non-space character.
    bool readChar(char& c) {
        skipSpace();
        if (rest.empty()) return false;
        c = rest.front();
        rest.remove_prefix(1);
        return true;
    }

private:
    template <class Number>
    bool parse(Number& value, int base) {
        Number parsed{};
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parsed, base);
        if (ec != std::errc()) return false;
        value = parsed;
        rest.remove_prefix(static_cast<size_t>(end - rest.data()));
        return true;
    }

    std::string_view rest;
};

#endif
