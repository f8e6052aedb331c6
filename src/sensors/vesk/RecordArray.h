#ifndef KELVO_SENSORS_VESK_RECORDARRAY_H
#define KELVO_SENSORS_VESK_RECORDARRAY_H

#include <cstdint>
#include <cstring>
#include <memory>

// A sensor's record buffer that lives from poll to poll: it is reallocated
// only when a poll needs another number of records, and zero-filled each poll
// so that nothing of an earlier poll reaches the wire.
template <class Record>
class RecordArray {
public:
    // n records, all zero; the old buffer is kept when n is unchanged.
    Record* prepare(uint32_t n) {
        if (!records || n != allocated) {
            records.reset(new Record[n]);
            allocated = n;
        }
        std::memset(static_cast<void*>(records.get()), 0, sizeof(Record) * n);
        return records.get();
    }
    void release() { records.reset(); }
    Record* data() const { return records.get(); }
    uint32_t capacity() const { return allocated; }

private:
    std::unique_ptr<Record[]> records;
    uint32_t allocated = 0;
};

#endif
