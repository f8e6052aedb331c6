#ifndef KELVO_SENSORS_PAIRGROUPS_H
#define KELVO_SENSORS_PAIRGROUPS_H

// Name/value pairs cut out of a proxy's reply, kept as offsets into the
// reply's text in groups (the pairs of one line). A pair costs 16 bytes
// beside the text, where a string and a tree node per word cost tens of times
// the reply. The text must outlive the groups; it stays below 4 GiB, which
// the proxy clients' caps keep it far below. Nothing here does I/O.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

class PairGroups {
    struct Entry {
        uint32_t name;
        uint32_t nameLength;
        uint32_t value;
        uint32_t valueLength;
    };

public:
    struct Pair {
        std::string_view name;
        std::string_view value;
    };

    // One line's pairs sorted by name, each name once. A view, valid while
    // the groups and their text live.
    class Group {
    public:
        Group() = default;
        uint32_t size() const { return count; }
        bool empty() const { return count == 0; }
        Pair operator[](uint32_t i) const { return groups->pairAt(first + i); }
        // The name's value; false when the group lacks the name.
        bool find(std::string_view name, std::string_view& value) const;

        class iterator {
        public:
            iterator(const Group& group, uint32_t index) : group(&group), index(index) {}
            Pair operator*() const { return (*group)[index]; }
            iterator& operator++() {
                ++index;
                return *this;
            }
            bool operator!=(const iterator& other) const { return index != other.index; }

        private:
            const Group* group;
            uint32_t index;
        };
        iterator begin() const { return {*this, 0}; }
        iterator end() const { return {*this, count}; }

    private:
        friend class PairGroups;
        Group(const PairGroups* groups, uint32_t first, uint32_t count) : groups(groups), first(first), count(count) {}

        const PairGroups* groups = nullptr;
        uint32_t first = 0;
        uint32_t count = 0;
    };

    // Which of two pairs of one name in a line counts.
    enum class Repeated { FirstStays, LastStays };

    PairGroups() = default;
    explicit PairGroups(std::string_view text) : text(text) {}

    // Adds a pair to the open group; both views lie in the text.
    void add(std::string_view name, std::string_view value);
    // Closes the open group: its pairs sorted by name, a repeated name
    // keeping the pair the rule says.
    void closeGroup(Repeated rule);
    // Forgets the last closed group (and any open pairs).
    void dropLastGroup();

    std::size_t size() const { return spans.size(); }
    bool empty() const { return spans.empty(); }
    Group operator[](std::size_t i) const { return Group(this, spans[i].first, spans[i].count); }

    // Forgets every group and gives the memory back.
    void clear();

private:
    struct Span {
        uint32_t first;
        uint32_t count;
    };

    Pair pairAt(uint32_t index) const;
    std::string_view nameAt(const Entry& entry) const { return text.substr(entry.name, entry.nameLength); }

    std::string_view text;
    // Deques grow by blocks and never copy what they hold: a vector of a
    // large reply's pairs would hold up to two and a half times their size
    // while it moves them to a larger buffer.
    std::deque<Entry> entries;
    std::deque<Span> spans;
    uint32_t groupStart = 0;
};

#endif
