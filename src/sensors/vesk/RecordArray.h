#ifndef KELVO_SENSORS_VESK_RECORDARRAY_H
#define KELVO_SENSORS_VESK_RECORDARRAY_H

// Records of one poll, one after another, owned by the sensor; freed when the
// sensor goes, so a sensor deleted without shutdown leaks nothing.

#include <cstdint>
#include <cstring>
#include <memory>

class RecordArray {
public:
    explicit RecordArray(uint32_t recordLength) : length(recordLength) {}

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
