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

// Records whose length is known only at run time (keyed layouts), one after
// another, owned by the sensor; freed when the sensor goes, so a sensor
// deleted without shutdown leaks nothing.
class RecordBytes {
public:
    explicit RecordBytes(uint32_t recordLength) : length(recordLength) {}

    // Room for count zeroed records.
    unsigned char* allocate(uint32_t count) {
        bytes.reset(new unsigned char[static_cast<std::size_t>(count) * length]());
        allocated = count;
        return bytes.get();
    }
    void free() {
        bytes.reset();
        allocated = 0;
    }
    void clear() {
        if (bytes) std::memset(bytes.get(), 0, static_cast<std::size_t>(allocated) * length);
    }
    unsigned char* at(uint32_t index) { return bytes.get() + static_cast<std::size_t>(index) * length; }
    unsigned char* data() { return bytes.get(); }
    uint32_t count() const { return allocated; }
    uint32_t recordLength() const { return length; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    uint32_t length;
    uint32_t allocated = 0;
};

// The (re)allocation rule of the counter bases: records are kept while the
// reply's record count stays the same, else freed and allocated anew.
template <class FreeRecords, class AllocateRecords>
void* keepOrReallocate(void*& held, uint32_t& allocatedSets, uint32_t count, FreeRecords freeRecords,
                       AllocateRecords allocateRecords) {
    if (held != nullptr && allocatedSets != count) {
        freeRecords();
        held = nullptr;
        allocatedSets = 0;
    }
    if (held == nullptr) {
        held = allocateRecords(count);
        allocatedSets = count;
    }
    return held;
}

#endif
