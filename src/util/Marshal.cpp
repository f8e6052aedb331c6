/*
 * Writes and reads values as big-endian bytes through a std::streambuf, with memorybuffer as an
 * in-memory one. Strings and containers carry a 32-bit count first, blobs and memory buffers a
 * compact one. For a length or count taken from the input, knownRemaining() tells what the stream
 * still holds, and mayHold() or readGrowing() refuses what cannot fit. The bytes carry no type
 * marks, so reads must follow the order and types of the writes. A failed call does not move the
 * stream back.
 */
#include "util/Marshal.h"

#include <endian.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Values up to 250 (0xFA) are their own single byte, so the markers have to lie above that limit.
const uint8_t kCUInt16 = 0xFB;
const uint8_t kCUInt32 = 0xFC;
const uint8_t kCUInt64 = 0xFD;
const uint64_t kCUIntOneByteMax = 250;

// Largest piece read at once where the stream cannot tell how much it holds:
// memory then grows with the bytes that arrive, not with a claimed length.
const size_t kReadPiece = 64 * 1024;
// Pieces in which memory buffers are moved.
const size_t kMemoryBufferPiece = 256;

}  // namespace

// ---- memorybuffer ----

void memorybuffer::compact() {
    // Drops consumed bytes once they outweigh the unread ones.
    if (readPos > 4096 && readPos * 2 > bytes.size()) {
        // The unread bytes moved here are always fewer than those consumed since the last erase,
        // which keeps the cost per byte low. With readPos 5000 and 9000 bytes stored, 10000 > 9000
        // holds and the 4000 unread bytes move to the front.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(readPos));
        readPos = 0;
    }
}

// No put or get area is ever set, so the base class comes to these overrides for its accesses. The
// vector can therefore reallocate without leaving stale stream pointers behind.
memorybuffer::int_type memorybuffer::overflow(int_type c) {
    // Eof carries no character to store; a value other than eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    compact();
    bytes.push_back(traits_type::to_char_type(c));
    return c;
}

std::streamsize memorybuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    compact();
    bytes.insert(bytes.end(), s, s + n);
    return n;
}

memorybuffer::int_type memorybuffer::underflow() {
    if (readPos >= bytes.size()) return traits_type::eof();
    // to_int_type() keeps a stored byte 0xFF (255) distinct from eof. The byte is only looked at;
    // uflow() is the one that consumes it.
    return traits_type::to_int_type(bytes[readPos]);
}

memorybuffer::int_type memorybuffer::uflow() {
    if (readPos >= bytes.size()) return traits_type::eof();
    return traits_type::to_int_type(bytes[readPos++]);
}

std::streamsize memorybuffer::xsgetn(char* s, std::streamsize n) {
    if (n <= 0) return 0;
    const size_t count = std::min(static_cast<size_t>(n), size());
    if (count == 0) return 0;
    std::memcpy(s, bytes.data() + readPos, count);
    readPos += count;
    return static_cast<std::streamsize>(count);
}

std::streamsize memorybuffer::showmanyc() {
    // in_avail() returns this because there is no get area. By the streambuf convention -1 means a
    // read would meet the end, whereas 0 would only mean that nothing is known.
    return size() > 0 ? static_cast<std::streamsize>(size()) : -1;
}

// ---- raw and fixed width ----

bool Marshal::putRaw(const void* buf, size_t bufsz) {
    // Returning before buf is used lets an empty blob with a null data pointer pass.
    if (bufsz == 0) return true;
    // A larger size would not fit the signed streamsize that sputn() takes.
    if (bufsz > static_cast<size_t>(std::numeric_limits<std::streamsize>::max())) return false;
    const auto n = static_cast<std::streamsize>(bufsz);
    return streambuf->sputn(static_cast<const char*>(buf), n) == n;
}

bool Marshal::getRaw(void* buf, size_t bufsz) {
    if (bufsz == 0) return true;
    if (bufsz > static_cast<size_t>(std::numeric_limits<std::streamsize>::max())) return false;
    const auto n = static_cast<std::streamsize>(bufsz);
    // On a short read the bytes that did arrive are consumed and already in buf, though the result
    // is false.
    return streambuf->sgetn(static_cast<char*>(buf), n) == n;
}

bool Marshal::putUInt8(uint8_t u) { return putRaw(&u, 1); }
bool Marshal::getUInt8(uint8_t& u) { return getRaw(&u, 1); }

bool Marshal::putUInt16(uint16_t u) {
    // The high byte goes first on any host: 0x1234 is written as 12 34.
    const uint16_t be = htobe16(u);
    return putRaw(&be, sizeof(be));
}

bool Marshal::putUInt32(uint32_t u) {
    const uint32_t be = htobe32(u);
    return putRaw(&be, sizeof(be));
}

bool Marshal::putUInt64(uint64_t u) {
    const uint64_t be = htobe64(u);
    return putRaw(&be, sizeof(be));
}

bool Marshal::getUInt16(uint16_t& u) {
    uint16_t be;
    // Reading into a local leaves the caller's value unchanged when the input ends early.
    if (!getRaw(&be, sizeof(be))) return false;
    u = be16toh(be);
    return true;
}

bool Marshal::getUInt32(uint32_t& u) {
    uint32_t be;
    if (!getRaw(&be, sizeof(be))) return false;
    u = be32toh(be);
    return true;
}

bool Marshal::getUInt64(uint64_t& u) {
    uint64_t be;
    if (!getRaw(&be, sizeof(be))) return false;
    u = be64toh(be);
    return true;
}

// ---- compact unsigned ----

bool Marshal::putCUInt(uint64_t u) {
    // The shortest form that fits is written: 250 is FA, 251 is FB 00 FB, and 65536 is FC 00 01 00
    // 00. getMarshaledCUIntSize() must keep the same limits.
    if (u <= kCUIntOneByteMax) return putUInt8(static_cast<uint8_t>(u));
    if (u <= 0xFFFFu) return putUInt8(kCUInt16) && putUInt16(static_cast<uint16_t>(u));
    if (u <= 0xFFFFFFFFu) return putUInt8(kCUInt32) && putUInt32(static_cast<uint32_t>(u));
    return putUInt8(kCUInt64) && putUInt64(u);
}

bool Marshal::getCUInt(uint64_t& out) {
    uint8_t first;
    if (!getUInt8(first)) return false;
    // Longer forms than needed are accepted, so FB 00 05 also reads as 5.
    switch (first) {
    case kCUInt64:
        return getUInt64(out);
    case kCUInt32: {
        uint32_t v;
        if (!getUInt32(v)) return false;
        out = v;
        return true;
    }
    case kCUInt16: {
        uint16_t v;
        if (!getUInt16(v)) return false;
        out = v;
        return true;
    }
    // putCUInt() never writes these two as a first byte.
    case 0xFE:
    case 0xFF:
        return false;
    default:
        out = first;
        return true;
    }
}

size_t Marshal::getMarshaledCUIntSize(uint64_t u) {
    if (u <= kCUIntOneByteMax) return 1;
    if (u <= 0xFFFFu) return 3;
    if (u <= 0xFFFFFFFFu) return 5;
    return 9;
}

// ---- how much the input holds ----

int64_t Marshal::knownRemaining() {
    // Asked directly because memorybuffer does not override seeking, so the seeks below would fail
    // and give "unknown".
    if (const auto* mem = dynamic_cast<const memorybuffer*>(streambuf))
        return static_cast<int64_t>(mem->size());
    const std::streamsize avail = streambuf->in_avail();
    if (avail < 0) return 0;  // the stream says nothing more will come
    typedef std::streambuf::pos_type pos_type;
    const pos_type failed = pos_type(std::streambuf::off_type(-1));
    // An in_avail() of 0 or more is no total, so the rest is measured by seeking to the end and
    // back: position 100 and end 350 give 250. The read position is restored before end is
    // checked, so a failed seek to the end is followed by the same step.
    const pos_type cur = streambuf->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
    if (cur == failed) return -1;
    const pos_type end = streambuf->pubseekoff(0, std::ios_base::end, std::ios_base::in);
    streambuf->pubseekpos(cur, std::ios_base::in);
    if (end == failed) return -1;
    return static_cast<int64_t>(end - cur);
}

bool Marshal::mayHold(uint64_t count, uint64_t minItemSize) {
    if (count == 0 || minItemSize == 0) return true;
    const int64_t remaining = knownRemaining();
    if (remaining < 0) return true;  // unknown: readers grow with what arrives
    // Dividing avoids the overflow that count * minItemSize could cause. With 12 bytes left and
    // items of 4, a count of 4294967295 is compared with 3 and refused.
    return count <= static_cast<uint64_t>(remaining) / minItemSize;
}

// Reads length bytes into out (a string or byte vector), growing it piece by
// piece; on a short read out keeps the size reached.
template <class Bytes>
bool Marshal::readGrowing(Bytes& out, uint64_t length) {
    out.clear();
    const int64_t remaining = knownRemaining();
    if (remaining >= 0) {
        if (length > static_cast<uint64_t>(remaining)) return false;
        out.reserve(static_cast<size_t>(length));
    }
    size_t done = 0;
    while (done < length) {
        // A length of 150000 is read as pieces of 65536, 65536 and 18928, so with an unknown input
        // size out is resized at most one piece beyond what has arrived.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, kReadPiece));
        out.resize(done + piece);
        if (!getRaw(&out[done], piece)) return false;
        done += piece;
    }
    return true;
}

// ---- strings and containers ----

bool Marshal::putString(const std::string& str) {
    // A size that the 32-bit prefix cannot express is refused, not cut.
    if (str.size() > std::numeric_limits<uint32_t>::max()) return false;
    return putUInt32(static_cast<uint32_t>(str.size())) && putRaw(str.data(), str.size());
}

bool Marshal::getString(std::string& str) {
    uint32_t length;
    if (!getUInt32(length)) return false;
    return readGrowing(str, length);
}

bool Marshal::putStringVec(const std::vector<std::string>& strVec) {
    if (strVec.size() > std::numeric_limits<uint32_t>::max()) return false;
    if (!putUInt32(static_cast<uint32_t>(strVec.size()))) return false;
    for (const std::string& s : strVec)
        if (!putString(s)) return false;
    return true;
}

bool Marshal::getStringVec(std::vector<std::string>& strVec) {
    uint32_t count;
    if (!getUInt32(count)) return false;
    // Even an empty string takes its 4-byte length, so a count of 10 needs at least 40 bytes.
    if (!mayHold(count, sizeof(uint32_t))) return false;
    // Where the stream cannot tell its size the vector grows with each element.
    const bool sized = knownRemaining() >= 0;
    if (sized)
        strVec.resize(count);
    else
        strVec.clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (!sized) strVec.emplace_back();
        // Element i exists in both cases. Old text in a reused element does not matter, since
        // readGrowing() clears it. After a failure the vector stays partly filled.
        if (!getString(strVec[i])) return false;
    }
    return true;
}

size_t Marshal::getVectorSize(const std::vector<std::string>& strVec) {
    // Has to mirror putStringVec(): {"ab", ""} takes 4 + (4 + 2) + (4 + 0) = 14 bytes.
    size_t size = sizeof(uint32_t);
    for (const std::string& s : strVec) size += sizeof(uint32_t) + s.size();
    return size;
}

bool Marshal::putStringMap(const std::map<std::string, std::string>& strMap) {
    if (strMap.size() > std::numeric_limits<uint32_t>::max()) return false;
    if (!putUInt32(static_cast<uint32_t>(strMap.size()))) return false;
    // A map iterates in key order, so equal maps give equal bytes.
    for (const auto& entry : strMap)
        if (!putString(entry.first) || !putString(entry.second)) return false;
    return true;
}

bool Marshal::getStringMap(std::map<std::string, std::string>& strMap) {
    uint32_t count;
    if (!getUInt32(count)) return false;
    // An entry is at least two empty strings, that is 8 bytes.
    if (!mayHold(count, 2 * sizeof(uint32_t))) return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string key, value;
        if (!getString(key) || !getString(value)) return false;
        // If a key occurs twice in the input, the later value wins.
        strMap[key] = std::move(value);
    }
    return true;
}

size_t Marshal::getStringMapSize(const std::map<std::string, std::string>& strMap) {
    size_t size = sizeof(uint32_t);
    for (const auto& entry : strMap) size += 2 * sizeof(uint32_t) + entry.first.size() + entry.second.size();
    return size;
}

bool Marshal::putUIntSet(const std::set<uint32_t>& uintSet) {
    if (uintSet.size() > std::numeric_limits<uint32_t>::max()) return false;
    if (!putUInt32(static_cast<uint32_t>(uintSet.size()))) return false;
    for (uint32_t v : uintSet)
        if (!putUInt32(v)) return false;
    return true;
}

bool Marshal::getUIntSet(std::set<uint32_t>& uintSet) {
    uint32_t count;
    if (!getUInt32(count)) return false;
    if (!mayHold(count, sizeof(uint32_t))) return false;
    // Cleared only once the count is accepted, so a refused count leaves the set as it was.
    // Repeated values collapse, and the set may end up smaller than count.
    uintSet.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v;
        if (!getUInt32(v)) return false;
        uintSet.insert(v);
    }
    return true;
}

// ---- blobs, pointers, memory buffers, keys ----

bool Marshal::putBlob(const blob_type* blob) {
    return putCUInt(blob->size()) && putRaw(blob->data(), blob->size());
}

bool Marshal::getBlob(blob_type* blob) {
    uint64_t length;
    if (!getCUInt(length)) return false;
    // Collected in a vector first, so that a failed read frees the bytes by itself and *blob
    // changes only on success.
    std::vector<char> bytes;
    if (!readGrowing(bytes, length)) return false;
    // malloc(0) may return null, which would look like a failure, so an empty blob gets one byte.
    void* copy = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (copy == nullptr) return false;
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    blob->set_data(copy, bytes.size());
    return true;
}

bool Marshal::putPointer(const void* ptr) {
    // The address always travels as 64 bits, whatever the pointer width, and has a meaning only in
    // the process it came from.
    return putUInt64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr)));
}

bool Marshal::getPointer(void*& ptr) {
    uint64_t v;
    if (!getUInt64(v)) return false;
    ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(v));
    return true;
}

bool Marshal::putMemoryBuffer(memorybuffer* membuf) {
    size_t left = membuf->size();
    if (!putCUInt(left)) return false;
    char piece[kMemoryBufferPiece];
    while (left > 0) {
        // sgetn() consumes, so membuf is empty after success; after a failure the pieces already
        // taken are gone from it.
        const auto n = membuf->sgetn(piece, static_cast<std::streamsize>(std::min(left, sizeof(piece))));
        if (n <= 0 || !putRaw(piece, static_cast<size_t>(n))) return false;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool Marshal::getMemoryBuffer(memorybuffer* membuf) {
    uint64_t left;
    if (!getCUInt(left)) return false;
    // The bytes read are appended to what membuf already holds, so a length of 0 leaves it
    // unchanged.
    if (left == 0) return true;
    if (!mayHold(left)) return false;
    char piece[kMemoryBufferPiece];
    while (left > 0) {
        const auto want = static_cast<std::streamsize>(std::min<uint64_t>(left, sizeof(piece)));
        const std::streamsize n = streambuf->sgetn(piece, want);
        // A short piece is accepted and the loop asks for the rest; only a read that brings
        // nothing ends it.
        if (n <= 0) return false;
        membuf->sputn(piece, n);
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

size_t Marshal::getMarshaledMemoryBufferSize(const memorybuffer* membuf) {
    // Must be called before putMemoryBuffer() drains the buffer: 300 bytes give 3 + 300 = 303, a
    // drained one gives 1.
    return getMarshaledCUIntSize(membuf->size()) + membuf->size();
}

bool Marshal::putMetricKey(const MetricKey& metricKey) {
    // A key takes 4 + 4 + 2 + 2 = 12 bytes, and getMetricKey() must read the fields in this same
    // order.
    return putUInt32(metricKey.nodeID) && putUInt32(metricKey.metricClusterID) &&
           putUInt16(metricKey.sensorID) && putUInt16(metricKey.metricID);
}

bool Marshal::getMetricKey(MetricKey& metricKey) {
    // The fields are filled directly, so after a failure the earlier ones already hold new values.
    return getUInt32(metricKey.nodeID) && getUInt32(metricKey.metricClusterID) &&
           getUInt16(metricKey.sensorID) && getUInt16(metricKey.metricID);
}
