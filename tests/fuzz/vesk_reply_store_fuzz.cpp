// The store of a parsed counter reply, checked against a plain map. Each input
// line is one record part: its first word and every word starting with '_' are
// keys, the other words values of the key before them; '|' cuts a value into
// the pieces a quoted value is made of. An empty line ends a record, whose
// parts (up to four) are kept together. Every part must hold each key once,
// in key order, with the values of its last occurrence, each word cut at its
// first NUL byte, and must read the same again once the whole input is stored.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/vesk/ReplyStore.h"

namespace {

using Expected = std::map<std::string, std::vector<std::string>>;

std::string upToNul(std::string_view word) { return std::string(word.substr(0, word.find('\0'))); }

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t cut = text.find(separator);
        pieces.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return pieces;
        text.remove_prefix(cut + 1);
    }
}

// Stores one line as a part and writes what it must hold into expected.
KeyValues storePart(std::string_view line, ReplyStore& store, Expected& expected) {
    store.beginPart();
    std::vector<std::string>* values = nullptr;
    for (std::string_view word : split(line, ' ')) {
        if (word.empty()) continue;
        if (values == nullptr || word.front() == '_') {
            store.addKey(word);
            values = &expected[upToNul(word)];
            values->clear();  // a key given again keeps only its last values
            continue;
        }
        const std::vector<std::string_view> pieces = split(word, '|');
        if (pieces.size() == 1) {
            store.addValue({pieces[0]});
        } else if (pieces.size() == 2) {
            store.addValue({pieces[0], pieces[1]});
        } else {
            store.addValue({pieces[0], pieces[1], pieces[2]});
        }
        std::string whole;
        for (size_t i = 0; i < pieces.size() && i < 3; ++i) whole += pieces[i];
        values->push_back(upToNul(whole));
    }
    return store.endPart();
}

void checkValues(ValueWords words, const std::vector<std::string>& expected) {
    FUZZ_CHECK(words.size() == expected.size());
    size_t i = 0;
    for (const char* word : words) {
        FUZZ_CHECK(i < expected.size() && word == expected[i]);
        ++i;
    }
    FUZZ_CHECK(i == expected.size());
}

void checkPart(const KeyValues& part, const Expected& expected) {
    FUZZ_CHECK(part && part.size() == expected.size());
    auto want = expected.begin();
    for (const KeyValues::Key key : part) {
        FUZZ_CHECK(want != expected.end() && key.name == want->first);
        checkValues(key.values, want->second);
        ValueWords found;
        FUZZ_CHECK(part.find(want->first, found));
        checkValues(found, want->second);
        ++want;
    }
    // A key between two stored ones (or past the last) is not found.
    ValueWords none;
    for (const auto& [name, values] : expected)
        if (expected.count(name + '\x01') == 0) FUZZ_CHECK(!part.find(name + '\x01', none));
}

struct StoredPart {
    uint32_t keptIndex;
    Expected expected;
};

}  // namespace

KELVO_FUZZ_TARGET(vesk_reply_store) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ReplyStore store;
    std::vector<StoredPart> stored;
    std::vector<KeyValues> record;
    std::vector<Expected> recordExpected;
    auto keepRecord = [&] {
        if (record.empty()) return;
        const uint32_t first = store.keepParts(record.data(), record.size());
        for (size_t i = 0; i < record.size(); ++i)
            stored.push_back({first + static_cast<uint32_t>(i), std::move(recordExpected[i])});
        record.clear();
        recordExpected.clear();
    };
    for (std::string_view line : split(input, '\n')) {
        if (line.empty() || record.size() == 4) keepRecord();
        if (line.empty()) continue;
        Expected expected;
        const KeyValues part = storePart(line, store, expected);
        checkPart(part, expected);
        record.push_back(part);
        recordExpected.push_back(std::move(expected));
    }
    keepRecord();

    // Parts stored earlier still read the same after the buffers grew.
    for (const StoredPart& part : stored) checkPart(store.keptPart(part.keptIndex), part.expected);
    store.release();
    FUZZ_CHECK(store.heldBytes() == 0);
    return 0;
}
