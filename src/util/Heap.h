#ifndef KELVO_UTIL_HEAP_H
#define KELVO_UTIL_HEAP_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

// Binary min-heap whose elements carry ids, so that any element can be
// removed by id. Ids start at 1 and are never reused; 0 is never issued.
template <class Element, class Compare>
class Heap {
public:
    explicit Heap(const Compare& c = Compare()) : comp(c) {}

    uint64_t insert(const Element& obj) {
        uint64_t id = objID++;
        append(obj, id);
        return id;
    }

    // Puts an element back under an id this heap issued and no longer holds.
    bool reInsert(const Element& obj, uint64_t id) {
        if (id >= objID || idMap.count(id) != 0) return false;
        append(obj, id);
        return true;
    }

    // The earliest element; the heap must not be empty.
    const Element& top(uint64_t& id) const {
        id = heap.front().first;
        return heap.front().second;
    }

    void pop() {
        if (!heap.empty()) removeInternal(0);
    }

    bool remove(uint64_t id) {
        auto it = idMap.find(id);
        if (it == idMap.end()) return false;
        removeInternal(it->second);
        return true;
    }

    // Calls visit(element) for every element, in no particular order.
    template <class Visit>
    void forEach(Visit visit) const {
        for (const auto& entry : heap) visit(entry.second);
    }

    bool empty() const { return heap.empty(); }
    size_t size() const { return heap.size(); }

    void clear() {
        heap.clear();
        idMap.clear();
    }

private:
    static uint32_t parent(uint32_t i) { return (i - 1) / 2; }
    static uint32_t left(uint32_t i) { return 2 * i + 1; }
    static uint32_t right(uint32_t i) { return 2 * i + 2; }

    bool before(uint32_t i, uint32_t j) const { return comp(heap[i].second, heap[j].second); }

    void append(const Element& obj, uint64_t id) {
        heap.emplace_back(id, obj);
        uint32_t idx = static_cast<uint32_t>(heap.size() - 1);
        idMap[id] = idx;
        bubbleUp(idx);
    }

    void swap(uint32_t i, uint32_t j) {
        std::swap(heap[i], heap[j]);
        idMap[heap[i].first] = i;
        idMap[heap[j].first] = j;
    }

    void bubbleUp(uint32_t idx) {
        while (idx > 0 && before(idx, parent(idx))) {
            swap(idx, parent(idx));
            idx = parent(idx);
        }
    }

    void bubbleDown(uint32_t idx) {
        const uint32_t n = static_cast<uint32_t>(heap.size());
        for (;;) {
            uint32_t first = idx;
            uint32_t l = left(idx), r = right(idx);
            if (l < n && before(l, first)) first = l;
            // The right child wins only when strictly before the left one (or idx).
            if (r < n && before(r, first)) first = r;
            if (first == idx) return;
            swap(idx, first);
            idx = first;
        }
    }

    void removeInternal(uint32_t idx) {
        uint32_t last = static_cast<uint32_t>(heap.size() - 1);
        if (idx != last) swap(idx, last);
        idMap.erase(heap.back().first);
        heap.pop_back();
        if (idx < heap.size()) {
            if (idx > 0 && before(idx, parent(idx)))
                bubbleUp(idx);
            else
                bubbleDown(idx);
        }
    }

    std::vector<std::pair<uint64_t, Element>> heap;
    std::unordered_map<uint64_t, uint32_t> idMap;
    Compare comp;
    uint64_t objID = 1;
};

#endif
