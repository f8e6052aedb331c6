#ifndef KELVO_UTIL_MARSHAL_H
#define KELVO_UTIL_MARSHAL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"

// A (data, length) pair in which blobs travel. It does not own the bytes.
class blob_type {
public:
    blob_type(const void* data = nullptr, size_t length = 0) : m_dataptr(data), m_datalen(length) {}
    void set_data(const void* data, size_t length) { m_dataptr = data; m_datalen = length; }
    const void* data() const { return m_dataptr; }
    size_t size() const { return m_datalen; }

private:
    const void* m_dataptr;
    size_t m_datalen;
};

// A readable and writable in-memory stream buffer: writes append, reads
// consume from the front.
class memorybuffer : public std::streambuf {
public:
    // Bytes held and not yet read.
    size_t size() const { return bytes.size() - readPos; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type underflow() override;
    int_type uflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    std::streamsize showmanyc() override;

private:
    void compact();

    std::vector<char> bytes;
    size_t readPos = 0;
};

// Big-endian serialisation through a stream buffer (not owned). Every
// operation returns true only when all its bytes went through. Reads never
// allocate from a length or count that the input cannot deliver: when the
// stream can tell how much it holds, such input is refused before anything is
// allocated; otherwise memory grows only with the bytes that actually arrive.
class Marshal {
public:
    explicit Marshal(std::streambuf* sb) : streambuf(sb) {}

    bool putUInt8(uint8_t u);
    bool putUInt16(uint16_t u);
    bool putUInt32(uint32_t u);
    bool putUInt64(uint64_t u);
    bool getUInt8(uint8_t& u);
    bool getUInt16(uint16_t& u);
    bool getUInt32(uint32_t& u);
    bool getUInt64(uint64_t& u);
    bool putRaw(const void* buf, size_t bufsz);
    bool getRaw(void* buf, size_t bufsz);

    // Compact unsigned: 1 byte up to 250, else marker 0xFB/0xFC/0xFD and 2/4/8 bytes.
    bool putCUInt(uint64_t u);
    bool getCUInt(uint64_t& out);
    static size_t getMarshaledCUIntSize(uint64_t u);

    bool putString(const std::string& str);
    bool getString(std::string& str);
    bool putStringVec(const std::vector<std::string>& strVec);
    bool getStringVec(std::vector<std::string>& strVec);
    static size_t getVectorSize(const std::vector<std::string>& strVec);
    bool putStringMap(const std::map<std::string, std::string>& strMap);
    bool getStringMap(std::map<std::string, std::string>& strMap);
    static size_t getStringMapSize(const std::map<std::string, std::string>& strMap);
    bool putUIntSet(const std::set<uint32_t>& uintSet);
    bool getUIntSet(std::set<uint32_t>& uintSet);

    bool putBlob(const blob_type* blob);
    // The blob's new buffer comes from malloc; the caller releases it with free.
    bool getBlob(blob_type* blob);
    bool putPointer(const void* ptr);
    bool getPointer(void*& ptr);

    // Moves the buffer's contents out (writing) or in (reading) in pieces of 256 bytes.
    bool putMemoryBuffer(memorybuffer* membuf);
    bool getMemoryBuffer(memorybuffer* membuf);
    static size_t getMarshaledMemoryBufferSize(const memorybuffer* membuf);

    bool putMetricKey(const MetricKey& metricKey);
    bool getMetricKey(MetricKey& metricKey);

    // False when the input is known to hold fewer than count items of at
    // least minItemSize bytes each; readers of counted data call it before
    // allocating for the count.
    bool mayHold(uint64_t count, uint64_t minItemSize = 1);

private:
    // Bytes the input still holds, or -1 when the stream cannot tell.
    int64_t knownRemaining();
    template <class Bytes>
    bool readGrowing(Bytes& out, uint64_t length);

    std::streambuf* streambuf;
};

#endif
