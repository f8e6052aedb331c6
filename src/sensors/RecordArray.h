#ifndef KELVO_SENSORS_RECORDARRAY_H
#define KELVO_SENSORS_RECORDARRAY_H

#include <cstddef>
#include <vector>

// A sensor's record buffer that lives from poll to poll. It is kept while a
// poll's records fit in it and it is at most about twice their size; else it
// is made anew at the poll's size. So a steady sensor allocates nothing, and
// a large poll (or a flood of lines) leaves no large buffer for the daemon's
// life.
template <class Record>
class RecordArray {
public:
    // keptSpare: records beyond twice the need that still keep the buffer.
    explicit RecordArray(std::size_t keptSpare = 0) : keptSpare(keptSpare) {}

    // n records, all zero, so that nothing of an earlier poll reaches the wire.
    Record* prepare(std::size_t n) {
        if (!keeps(n)) std::vector<Record>().swap(records);  // the old one goes before the new one comes
        records.assign(n, Record{});
        return records.data();
    }

    // Records whose count is known only as they come: clear(), add() or
    // extend() as they come, then settle() applies the same rule to the count
    // reached (the records may move).
    void clear() { records.clear(); }
    void add(const Record& record) { records.push_back(record); }
    // n zero records after those there; the first of them.
    Record* extend(std::size_t n) {
        const std::size_t at = records.size();
        records.resize(at + n);
        return records.data() + at;
    }
    void settle() {
        if (!keeps(records.size())) records.shrink_to_fit();
    }

    void release() { std::vector<Record>().swap(records); }
    Record* data() { return records.data(); }
    const Record* data() const { return records.data(); }
    std::size_t size() const { return records.size(); }
    std::size_t capacity() const { return records.capacity(); }

private:
    bool keeps(std::size_t n) const { return records.capacity() >= n && records.capacity() <= 2 * n + keptSpare; }

    std::vector<Record> records;
    std::size_t keptSpare;
};

#endif
