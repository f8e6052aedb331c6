// One text buffer and fixed-size entries for the words of a counter-tool reply.
#include "sensors/vesk/ReplyStore.h"

#include <algorithm>
#include <cstring>

ValueWords::iterator& ValueWords::iterator::operator++() {
    // Words lie back to back, so the next one starts just past this one's NUL. Must not be called
    // at end(), where word is null.
    word += std::strlen(word) + 1;
    if (--left == 0) word = nullptr;
    return *this;
}

KeyValues::Key KeyValues::operator[](uint32_t i) const {
    const uint32_t entry = first + i;
    return {store->keyAt(entry), ValueWords(store->firstValueOf(entry), store->entries[entry].valueCount)};
}

bool KeyValues::find(std::string_view key, ValueWords& values) const {
    if (store == nullptr) return false;
    // A lower-bound search over the part's own slice; it relies on endPart having sorted these
    // entries by the same comparison.
    uint32_t low = first, high = first + count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (store->keyAt(mid) < key) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // The bound is tested first, because entry first + count belongs to another part or does not
    // exist.
    if (low == first + count || store->keyAt(low) != key) return false;
    values = ValueWords(store->firstValueOf(low), store->entries[low].valueCount);
    return true;
}

std::string_view ReplyStore::keyAt(uint32_t entry) const { return text.data() + entries[entry].key; }

// For a key without values this points at whatever follows its text, so valueCount has to be
// checked before reading.
const char* ReplyStore::firstValueOf(uint32_t entry) const {
    const char* key = text.data() + entries[entry].key;
    return key + std::strlen(key) + 1;
}

void ReplyStore::appendWord(std::initializer_list<std::string_view> pieces) {
    const std::size_t start = text.size();
    for (std::string_view piece : pieces) text.insert(text.end(), piece.begin(), piece.end());
    // Cuts the joined word at its first NUL, as one left inside would throw off the strlen walk
    // over the values: a piece holding ab, NUL, c followed by a piece d leaves just ab.
    const auto nul = std::find(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), '\0');
    text.erase(nul, text.end());
    text.push_back('\0');
}

void ReplyStore::beginPart() { partStart = static_cast<uint32_t>(entries.size()); }

void ReplyStore::addKey(std::string_view key) {
    reserveMore(entries, 1);
    entries.push_back({static_cast<uint32_t>(text.size()), 0});
    appendWord({key});
}

// Needs an earlier addKey in the same part. The word lands right behind that key's previous
// values, which is why a count is enough to find them all.
void ReplyStore::addValue(std::initializer_list<std::string_view> pieces) {
    appendWord(pieces);
    ++entries.back().valueCount;
}

KeyValues ReplyStore::endPart() {
    const auto begin = entries.begin() + partStart;
    // Equal keys stay in line order (their text lies further on), so the last
    // of a run is the one that counts.
    std::sort(begin, entries.end(), [this](const Entry& a, const Entry& b) {
        const int order = std::string_view(text.data() + a.key).compare(text.data() + b.key);
        return order != 0 ? order < 0 : a.key < b.key;
    });
    auto kept = begin;
    // Keeps the last entry of each run of equal keys: b at offset 0, a at 4 and b at 8 sort to a4,
    // b0, b8 and leave a4, b8. The dropped key's text stays in the buffer.
    for (auto it = begin; it != entries.end(); ++it) {
        const auto next = it + 1;
        if (next != entries.end() && keyAt(static_cast<uint32_t>(next - entries.begin())) ==
                                         keyAt(static_cast<uint32_t>(it - entries.begin())))
            continue;
        *kept++ = *it;
    }
    entries.erase(kept, entries.end());
    return KeyValues(this, partStart, static_cast<uint32_t>(entries.size()) - partStart);
}

uint32_t ReplyStore::keepParts(const KeyValues* kept, std::size_t count) {
    const uint32_t index = static_cast<uint32_t>(parts.size());
    reserveMore(parts, count);
    for (std::size_t i = 0; i < count; ++i) parts.push_back({kept[i].first, kept[i].count});
    return index;
}

KeyValues ReplyStore::keptPart(uint32_t index) const { return KeyValues(this, parts[index].first, parts[index].count); }

std::size_t ReplyStore::heldBytes() const {
    return text.capacity() + entries.capacity() * sizeof(Entry) + parts.capacity() * sizeof(PartRange);
}

// Swapping with empty vectors gives the memory back, which clear() would not; views handed out
// earlier are invalid afterwards.
void ReplyStore::release() {
    std::vector<char>().swap(text);
    std::vector<Entry>().swap(entries);
    std::vector<PartRange>().swap(parts);
}
