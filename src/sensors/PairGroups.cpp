/*
 * Keeps name/value pairs as offsets into one text and finds names in a group by binary search.
 * Pairs added since the last close are the open tail of entries, from groupStart on; closing sorts
 * and thins that tail and records it as a span. The search relies on that order, so a group can be
 * read only once it is closed.
 */
#include "sensors/PairGroups.h"

#include <algorithm>

bool PairGroups::Group::find(std::string_view name, std::string_view& value) const {
    uint32_t low = first, high = first + count;
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (groups->nameAt(groups->entries[mid]) < name) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    // Every name is smaller than the wanted one. An empty group also ends here, before groups,
    // null in a default Group, is used.
    if (low == first + count) return false;
    const Pair pair = groups->pairAt(low);
    if (pair.name != name) return false;
    value = pair.value;
    return true;
}

PairGroups::Pair PairGroups::pairAt(uint32_t index) const {
    const Entry& entry = entries[index];
    return {nameAt(entry), text.substr(entry.value, entry.valueLength)};
}

void PairGroups::add(std::string_view name, std::string_view value) {
    entries.push_back({static_cast<uint32_t>(name.data() - text.data()), static_cast<uint32_t>(name.size()),
                       static_cast<uint32_t>(value.data() - text.data()), static_cast<uint32_t>(value.size())});
}

void PairGroups::closeGroup(Repeated rule) {
    const auto begin = entries.begin() + groupStart;
    // Pairs of one name stay in line order (the later one lies further on).
    std::sort(begin, entries.end(), [this](const Entry& a, const Entry& b) {
        const int order = nameAt(a).compare(nameAt(b));
        return order != 0 ? order < 0 : a.name < b.name;
    });
    // With b at offset 0, a at 4 and b at 8, the sort gives a4, b0, b8: FirstStays keeps a4, b0
    // and LastStays a4, b8.
    auto kept = begin;
    for (auto it = begin; it != entries.end();) {
        auto run = it + 1;
        while (run != entries.end() && nameAt(*run) == nameAt(*it)) ++run;
        *kept++ = rule == Repeated::FirstStays ? *it : *(run - 1);
        it = run;
    }
    entries.erase(kept, entries.end());
    spans.push_back({groupStart, static_cast<uint32_t>(entries.size()) - groupStart});
    groupStart = static_cast<uint32_t>(entries.size());
}

void PairGroups::dropLastGroup() {
    if (spans.empty()) return;
    groupStart = spans.back().first;
    spans.pop_back();
    entries.erase(entries.begin() + groupStart, entries.end());
}

void PairGroups::clear() {
    std::deque<Entry>().swap(entries);
    std::deque<Span>().swap(spans);
    groupStart = 0;
}
