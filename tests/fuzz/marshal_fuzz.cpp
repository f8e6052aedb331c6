// Marshal reading untrusted bytes: the input's first byte picks the kind of
// stream (one that knows its size, one that can seek, one that only trickles
// bytes), then the stream itself names the operations to read. Every value
// read is written again and must read back the same.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "util/Marshal.h"

namespace {

// Hands out the bytes a few at a time and cannot tell how many are left.
class TrickleBuffer : public std::streambuf {
public:
    TrickleBuffer(const char* data, size_t size) : next(data), end(data + size) {}

protected:
    int_type underflow() override {
        if (next == end) return traits_type::eof();
        size_t n = std::min<size_t>(7, static_cast<size_t>(end - next));
        chunk.assign(next, next + n);
        next += n;
        setg(chunk.data(), chunk.data(), chunk.data() + n);
        return traits_type::to_int_type(chunk[0]);
    }

private:
    const char* next;
    const char* end;
    std::vector<char> chunk;
};

// Writes value with put, reads it back with get from a fresh buffer.
template <class T, class Put, class Get>
void roundTrip(const T& value, Put put, Get get) {
    memorybuffer buffer;
    Marshal out(&buffer);
    FUZZ_CHECK((out.*put)(value));
    T copy{};
    Marshal in(&buffer);
    FUZZ_CHECK((in.*get)(copy));
    FUZZ_CHECK(copy == value);
    FUZZ_CHECK(buffer.size() == 0);
}

// Reads into value (which may hold something already), then round-trips
// what was read; false when the read fails.
template <class T, class Put, class Get>
bool readAndRoundTrip(Marshal& in, T& value, Put put, Get get) {
    if (!(in.*get)(value)) return false;
    roundTrip(value, put, get);
    return true;
}
template <class T, class Put, class Get>
bool readAndRoundTrip(Marshal& in, T&& value, Put put, Get get) {
    return readAndRoundTrip(in, value, put, get);
}

// Bytes that put writes for value.
template <class T, class Put>
size_t writtenSize(const T& value, Put put) {
    memorybuffer buffer;
    Marshal out(&buffer);
    FUZZ_CHECK((out.*put)(value));
    return buffer.size();
}

// Reads operations from in until one fails.
void readOperations(Marshal& in) {
    for (int step = 0; step < 64; ++step) {
        uint8_t op;
        if (!in.getUInt8(op)) return;
        switch (op % 14) {
        case 0:
            if (!readAndRoundTrip(in, uint16_t{}, &Marshal::putUInt16, &Marshal::getUInt16)) return;
            break;
        case 1:
            if (!readAndRoundTrip(in, uint32_t{}, &Marshal::putUInt32, &Marshal::getUInt32)) return;
            break;
        case 2:
            if (!readAndRoundTrip(in, uint64_t{}, &Marshal::putUInt64, &Marshal::getUInt64)) return;
            break;
        case 3: {
            uint64_t v;
            if (!readAndRoundTrip(in, v, &Marshal::putCUInt, &Marshal::getCUInt)) return;
            FUZZ_CHECK(writtenSize(v, &Marshal::putCUInt) == Marshal::getMarshaledCUIntSize(v));
            break;
        }
        case 4:
            if (!readAndRoundTrip(in, std::string(), &Marshal::putString, &Marshal::getString)) return;
            break;
        case 5: {
            std::vector<std::string> v;
            if (!readAndRoundTrip(in, v, &Marshal::putStringVec, &Marshal::getStringVec)) return;
            FUZZ_CHECK(writtenSize(v, &Marshal::putStringVec) == Marshal::getVectorSize(v));
            break;
        }
        case 6: {
            // Reading adds to what the map held.
            std::map<std::string, std::string> m = {{"a", "kept"}};
            if (!readAndRoundTrip(in, m, &Marshal::putStringMap, &Marshal::getStringMap)) return;
            FUZZ_CHECK(writtenSize(m, &Marshal::putStringMap) == Marshal::getStringMapSize(m));
            break;
        }
        case 7:
            // Reading replaces what the set held.
            if (!readAndRoundTrip(in, std::set<uint32_t>{1, 2}, &Marshal::putUIntSet, &Marshal::getUIntSet)) return;
            break;
        case 8: {
            blob_type blob;
            if (!in.getBlob(&blob)) return;
            fuzz::touch(blob.data(), blob.size());
            memorybuffer buffer;
            Marshal out(&buffer);
            FUZZ_CHECK(out.putBlob(&blob));
            blob_type copy;
            Marshal back(&buffer);
            FUZZ_CHECK(back.getBlob(&copy) && copy.size() == blob.size());
            FUZZ_CHECK(blob.size() == 0 || std::memcmp(copy.data(), blob.data(), blob.size()) == 0);
            std::free(const_cast<void*>(copy.data()));
            std::free(const_cast<void*>(blob.data()));
            break;
        }
        case 9: {
            void* p;
            if (!in.getPointer(p)) return;
            break;
        }
        case 10: {
            memorybuffer target;
            if (!in.getMemoryBuffer(&target)) return;
            const size_t held = target.size();
            memorybuffer copy;
            Marshal out(&copy);
            FUZZ_CHECK(out.putMemoryBuffer(&target));
            FUZZ_CHECK(target.size() == 0);
            FUZZ_CHECK(copy.size() == Marshal::getMarshaledCUIntSize(held) + held);
            break;
        }
        case 11: {
            MetricKey key;
            if (!in.getMetricKey(key)) return;
            FUZZ_CHECK(writtenSize(key, &Marshal::putMetricKey) == 12);
            break;
        }
        case 12: {
            uint8_t n;
            if (!in.getUInt8(n)) return;
            char raw[256];
            if (!in.getRaw(raw, n)) return;
            break;
        }
        default: {
            uint64_t count;
            if (!in.getCUInt(count)) return;
            in.mayHold(count, 4);
            break;
        }
        }
    }
}

}  // namespace

KELVO_FUZZ_TARGET(marshal) {
    if (size == 0) return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    switch (data[0] % 3) {
    case 0: {
        memorybuffer buffer;
        Marshal fill(&buffer);
        FUZZ_CHECK(fill.putRaw(bytes, length));
        Marshal in(&buffer);
        readOperations(in);
        break;
    }
    case 1: {
        std::stringbuf buffer(std::string(bytes, length), std::ios_base::in);
        Marshal in(&buffer);
        readOperations(in);
        break;
    }
    default: {
        TrickleBuffer buffer(bytes, length);
        Marshal in(&buffer);
        readOperations(in);
        break;
    }
    }
    return 0;
}
