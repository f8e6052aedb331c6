#ifndef KELVO_SENSORS_VESK_REPLYSTORE_H
#define KELVO_SENSORS_VESK_REPLYSTORE_H

// How a counter-tool reply is kept once parsed: every key and value word once,
// NUL-terminated, in one text buffer, with small fixed-size entries pointing
// into it. A reply then costs a small multiple of its bytes, where a string and
// a tree node per word cost tens of times as much. Nothing here does I/O.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <vector>

class ReplyStore;

// The value words of one key, in order. A word is kept up to its first NUL
// byte: the getters hand values out as C strings, which end there anyway.
class ValueWords {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const char*;
        using difference_type = std::ptrdiff_t;
        using pointer = const char* const*;
        using reference = const char*;

        iterator(const char* word, uint32_t left) : word(word), left(left) {}
        const char* operator*() const { return word; }
        iterator& operator++();
        bool operator==(const iterator& other) const { return left == other.left; }
        bool operator!=(const iterator& other) const { return left != other.left; }

    private:
        const char* word;
        uint32_t left;
    };

    ValueWords() = default;
    ValueWords(const char* first, uint32_t count) : first(first), count(count) {}
    uint32_t size() const { return count; }
    iterator begin() const { return {first, count}; }
    iterator end() const { return {nullptr, 0}; }

private:
    const char* first = nullptr;
    uint32_t count = 0;
};

// One part of a record (main, read, write or statistics): its keys in key
// order, each once, with their values. A view into the reply's store, valid
// while the reply lives; a default one is an absent part.
class KeyValues {
public:
    struct Key {
        std::string_view name;
        ValueWords values;
    };

    KeyValues() = default;
    explicit operator bool() const { return store != nullptr; }
    uint32_t size() const { return count; }
    bool empty() const { return count == 0; }
    // The i-th key in key order.
    Key operator[](uint32_t i) const;
    // The key's values; false when the part or the key is absent.
    bool find(std::string_view key, ValueWords& values) const;

    class iterator {
    public:
        iterator(const KeyValues& part, uint32_t index) : part(&part), index(index) {}
        Key operator*() const { return (*part)[index]; }
        iterator& operator++() {
            ++index;
            return *this;
        }
        bool operator!=(const iterator& other) const { return index != other.index; }

    private:
        const KeyValues* part;
        uint32_t index;
    };
    iterator begin() const { return {*this, 0}; }
    iterator end() const { return {*this, count}; }

private:
    friend class ReplyStore;
    KeyValues(const ReplyStore* store, uint32_t first, uint32_t count) : store(store), first(first), count(count) {}

    const ReplyStore* store = nullptr;
    uint32_t first = 0;
    uint32_t count = 0;
};

// Makes room for `extra` more elements, growing by half rather than doubling:
// a reply's buffers grow to tens of MB, and doubling would hold up to three
// times their size while one is copied.
template <class T>
void reserveMore(std::vector<T>& items, std::size_t extra) {
    if (items.size() + extra <= items.capacity()) return;
    items.reserve(std::max(items.size() + extra, items.capacity() + items.capacity() / 2 + 16));
}

// Offsets are 32 bits wide: a store holds less than 4 GiB, which the reply
// cap keeps it far below.
class ReplyStore {
public:
    // Keys and values are added in line order between beginPart and endPart;
    // a value belongs to the key added last.
    void beginPart();
    void addKey(std::string_view key);
    // One value made of pieces (a quoted value is completed from several).
    void addValue(std::initializer_list<std::string_view> pieces);
    // The part's keys sorted, a key given twice keeping its last values.
    KeyValues endPart();

    // Keeps a record's parts side by side; the index of the first.
    uint32_t keepParts(const KeyValues* parts, std::size_t count);
    KeyValues keptPart(uint32_t index) const;

    // Memory held, in bytes: what a reply's cap counts.
    std::size_t heldBytes() const;
    // Gives every buffer back.
    void release();

private:
    friend class KeyValues;
    struct Entry {
        uint32_t key;         // offset of the key's text; its values follow it
        uint32_t valueCount;
    };
    struct PartRange {
        uint32_t first;
        uint32_t count;
    };

    std::string_view keyAt(uint32_t entry) const;
    const char* firstValueOf(uint32_t entry) const;
    void appendWord(std::initializer_list<std::string_view> pieces);

    std::vector<char> text;
    std::vector<Entry> entries;
    std::vector<PartRange> parts;
    uint32_t partStart = 0;
};

#endif
