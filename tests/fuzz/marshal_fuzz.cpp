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

// Reads operations from in until one fails; returns how many succeeded.
void readOperations(Marshal& in) {
    for (int step = 0; step < 64; ++step) {
        uint8_t op;
        if (!in.getUInt8(op)) return;
        switch (op % 14) {
        case 0: {
            uint16_t v;
            if (!in.getUInt16(v)) return;
            roundTrip(v, &Marshal::putUInt16, &Marshal::getUInt16);
            break;
        }
        case 1: {
            uint32_t v;
            if (!in.getUInt32(v)) return;
            roundTrip(v, &Marshal::putUInt32, &Marshal::getUInt32);
            break;
        }
        case 2: {
            uint64_t v;
            if (!in.getUInt64(v)) return;
            roundTrip(v, &Marshal::putUInt64, &Marshal::getUInt64);
            break;
        }
        case 3: {
            uint64_t v;
            if (!in.getCUInt(v)) return;
            memorybuffer buffer;
            Marshal out(&buffer);
            FUZZ_CHECK(out.putCUInt(v));
            FUZZ_CHECK(buffer.size() == Marshal::getMarshaledCUIntSize(v));
            uint64_t copy = 0;
            Marshal back(&buffer);
            FUZZ_CHECK(back.getCUInt(copy) && copy == v);
            break;
        }
        case 4: {
            std::string s;
            if (!in.getString(s)) return;
            roundTrip(s, &Marshal::putString, &Marshal::getString);
            break;
        }
        case 5: {
            std::vector<std::string> v;
            if (!in.getStringVec(v)) return;
            roundTrip(v, &Marshal::putStringVec, &Marshal::getStringVec);
            memorybuffer buffer;
            Marshal out(&buffer);
            FUZZ_CHECK(out.putStringVec(v) && buffer.size() == Marshal::getVectorSize(v));
            break;
        }
        case 6: {
            std::map<std::string, std::string> m = {{"a", "kept"}};
            if (!in.getStringMap(m)) return;
            roundTrip(m, &Marshal::putStringMap, &Marshal::getStringMap);
            memorybuffer buffer;
            Marshal out(&buffer);
            FUZZ_CHECK(out.putStringMap(m) && buffer.size() == Marshal::getStringMapSize(m));
            break;
        }
        case 7: {
            std::set<uint32_t> s = {1, 2};
            if (!in.getUIntSet(s)) return;
            roundTrip(s, &Marshal::putUIntSet, &Marshal::getUIntSet);
            break;
        }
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
            memorybuffer buffer;
            Marshal out(&buffer);
            FUZZ_CHECK(out.putMetricKey(key) && buffer.size() == 12);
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
