/*
 * Checks the wire form of Marshal and the memorybuffer under it: exact bytes for chosen values,
 * round trips, and the refusal of short, malformed or oversized input. The function encode runs
 * one put call on an empty buffer and returns the bytes, and Source offers such bytes to a reader
 * through one of three kinds of stream. The table from encodedValues pairs each writer with its
 * reader, so the tests for cut input and for full sinks cover the same values. Reading uses up a
 * stream, so the table tests build a new Source for each attempt.
 */
#include "util/Marshal.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Takes int, because values above 0x7F in a braced list of char would be a narrowing error where
// char is signed.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// Makes differing bytes readable in a failure message. The loop variable is unsigned so that both
// indexes stay within 0 to 15: 0xFB gives "FB", while a negative char would index outside the
// digits.
std::string hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads out everything the buffer holds, which also leaves it empty. Callers that need its size
// must ask before this.
std::string drain(memorybuffer& mb) {
    std::string out(mb.size(), '\0');
    if (!out.empty()) mb.sgetn(&out[0], static_cast<std::streamsize>(out.size()));
    return out;
}

// What one put call writes.
std::string encode(const std::function<bool(Marshal&)>& put) {
    memorybuffer mb;
    Marshal m(&mb);
    // A failed put is reported as a test failure, but what was written up to then is still
    // returned.
    EXPECT_TRUE(put(m));
    return drain(mb);
}

// A stream that delivers its bytes but cannot tell how many it holds (like a pipe).
class TrickleBuf : public std::streambuf {
public:
    explicit TrickleBuf(std::string data) : data_(std::move(data)) {}

protected:
    // No get area is ever set, so reads of single characters come here: underflow looks at the
    // next byte and leaves pos_ alone, uflow also steps past it. The conversion by to_int_type
    // keeps a byte 0xFF apart from the end of the data.
    int_type underflow() override {
        return pos_ < data_.size() ? traits_type::to_int_type(data_[pos_]) : traits_type::eof();
    }
    int_type uflow() override {
        return pos_ < data_.size() ? traits_type::to_int_type(data_[pos_++]) : traits_type::eof();
    }
    // Gives fewer bytes than asked for when the data runs out; the count returned is the sole sign
    // of this to a reader.
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const size_t count = std::min(static_cast<size_t>(n), data_.size() - pos_);
        std::memcpy(s, data_.data() + pos_, count);
        pos_ += count;
        return static_cast<std::streamsize>(count);
    }
    // By the stream rules 0 means that nothing is known about further bytes, whereas -1 would mean
    // there are none. So in_avail answers 0 even while data is left.
    std::streamsize showmanyc() override { return 0; }

private:
    std::string data_;
    size_t pos_ = 0;
};

// A sink that takes at most `capacity` bytes.
class LimitedSink : public std::streambuf {
public:
    // The extra element keeps data() usable for a capacity of 0 and lies outside the put area. As
    // overflow is not overridden, a write past the capacity fails.
    explicit LimitedSink(size_t capacity) : buf_(capacity + 1) { setp(buf_.data(), buf_.data() + capacity); }
    size_t written() const { return static_cast<size_t>(pptr() - pbase()); }

private:
    std::vector<char> buf_;
};

// The three kinds of input a reader meets.
enum class Input { Memory, StringBuf, Unsized };

struct Source {
    explicit Source(Input kind, const std::string& data) {
        switch (kind) {
        case Input::Memory: {
            auto mb = std::make_unique<memorybuffer>();
            // Fills the buffer by writing to it, so reading starts at the first of these bytes.
            mb->sputn(data.data(), static_cast<std::streamsize>(data.size()));
            buf = std::move(mb);
            break;
        }
        case Input::StringBuf:
            buf = std::make_unique<std::stringbuf>(data, std::ios_base::in);
            break;
        case Input::Unsized:
            buf = std::make_unique<TrickleBuf>(data);
            break;
        }
        marshal = std::make_unique<Marshal>(buf.get());
    }
    // Declared before marshal, which holds a plain pointer to it: members are destroyed in reverse
    // order, so the stream outlives its user.
    std::unique_ptr<std::streambuf> buf;
    std::unique_ptr<Marshal> marshal;
};

const char* inputName(Input kind) {
    return kind == Input::Memory ? "memorybuffer" : (kind == Input::StringBuf ? "stringbuf" : "unsized");
}

// One kind of encoded value: how to write it and how to read it back and compare.
struct Encoded {
    const char* name;
    std::function<bool(Marshal&)> put;
    // True just if the read succeeds and gives the value that put writes.
    std::function<bool(Marshal&)> getAndCheck;
};

std::vector<Encoded> encodedValues() {
    // Static because the lambdas use it without a capture, after this function has returned. At
    // 300 bytes its length no longer fits the one-byte form.
    static const std::string blobText(300, 'b');
    return {
        {"u64", [](Marshal& m) { return m.putUInt64(0x0102030405060708ull); },
         [](Marshal& m) { uint64_t v = 0; return m.getUInt64(v) && v == 0x0102030405060708ull; }},
        {"cuint 3-byte", [](Marshal& m) { return m.putCUInt(251); },
         [](Marshal& m) { uint64_t v = 0; return m.getCUInt(v) && v == 251; }},
        {"cuint 5-byte", [](Marshal& m) { return m.putCUInt(65536); },
         [](Marshal& m) { uint64_t v = 0; return m.getCUInt(v) && v == 65536; }},
        {"cuint 9-byte", [](Marshal& m) { return m.putCUInt(1ull << 40); },
         [](Marshal& m) { uint64_t v = 0; return m.getCUInt(v) && v == (1ull << 40); }},
        {"string", [](Marshal& m) { return m.putString("hello"); },
         [](Marshal& m) { std::string s; return m.getString(s) && s == "hello"; }},
        {"string vector", [](Marshal& m) { return m.putStringVec({"a", "", "bcd"}); },
         [](Marshal& m) {
             std::vector<std::string> v;
             return m.getStringVec(v) && v == std::vector<std::string>{"a", "", "bcd"};
         }},
        {"string map", [](Marshal& m) { return m.putStringMap({{"k1", "v1"}, {"k2", ""}}); },
         [](Marshal& m) {
             // Starts empty, since getStringMap keeps entries that are already there and these
             // would upset the comparison.
             std::map<std::string, std::string> v;
             return m.getStringMap(v) && v == std::map<std::string, std::string>{{"k1", "v1"}, {"k2", ""}};
         }},
        {"uint set", [](Marshal& m) { return m.putUIntSet({9, 1, 70000}); },
         [](Marshal& m) {
             std::set<uint32_t> v;
             return m.getUIntSet(v) && v == std::set<uint32_t>{1, 9, 70000};
         }},
        {"blob", [](Marshal& m) { blob_type b(blobText.data(), blobText.size()); return m.putBlob(&b); },
         [](Marshal& m) {
             blob_type b;
             // On a refused read the blob has been given no memory, so there is nothing to free on
             // this path.
             if (!m.getBlob(&b)) return false;
             const bool same = b.size() == blobText.size() && std::memcmp(b.data(), blobText.data(), b.size()) == 0;
             // The bytes of a blob that was read belong to the caller and are released with free;
             // the cast is needed because data() points to const.
             std::free(const_cast<void*>(b.data()));
             return same;
         }},
        {"memory buffer", [](Marshal& m) {
             // Filled anew in each call, because putMemoryBuffer empties its source and the tests
             // run this writer many times.
             memorybuffer mb;
             mb.sputn(blobText.data(), static_cast<std::streamsize>(blobText.size()));
             return m.putMemoryBuffer(&mb);
         },
         [](Marshal& m) {
             memorybuffer mb;
             return m.getMemoryBuffer(&mb) && drain(mb) == blobText;
         }},
        {"pointer", [](Marshal& m) { return m.putPointer(reinterpret_cast<void*>(0x1234)); },
         [](Marshal& m) { void* p = nullptr; return m.getPointer(p) && p == reinterpret_cast<void*>(0x1234); }},
        {"metric key", [](Marshal& m) { return m.putMetricKey(MetricKey{1, 2, 3, 4}); },
         [](Marshal& m) {
             MetricKey k = {};
             return m.getMetricKey(k) && k.nodeID == 1 && k.metricClusterID == 2 && k.sensorID == 3 &&
                    k.metricID == 4;
         }},
    };
}

}  // namespace

TEST(Marshal, CompactUnsignedForms) {
    struct Case {
        uint64_t value;
        std::string wire;
    };
    // Values up to 250 are a single byte. Above that, a lead byte tells the width of the
    // big-endian number behind it: 0xFB for two bytes, 0xFC for four, 0xFD for eight. So 251
    // becomes FB 00 FB, and the table has both sides of each change of width.
    const Case cases[] = {
        {0, bytes({0x00})},
        {250, bytes({0xFA})},
        {251, bytes({0xFB, 0x00, 0xFB})},
        {65535, bytes({0xFB, 0xFF, 0xFF})},
        {65536, bytes({0xFC, 0x00, 0x01, 0x00, 0x00})},
        {4294967295ull, bytes({0xFC, 0xFF, 0xFF, 0xFF, 0xFF})},
        {4294967296ull, bytes({0xFD, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})},
        {UINT64_MAX, bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string wire = encode([&](Marshal& m) { return m.putCUInt(c.value); });
        EXPECT_EQ(hex(wire), hex(c.wire));
        // The size function must agree with the writer, since it is used to work out lengths
        // before anything is written.
        EXPECT_EQ(Marshal::getMarshaledCUIntSize(c.value), c.wire.size());
        Source in(Input::Memory, wire);
        uint64_t back = 0;
        EXPECT_TRUE(in.marshal->getCUInt(back));
        EXPECT_EQ(back, c.value);
    }
    // 0xFE and 0xFF do not begin a number, the second not even with eight bytes behind it. 0xFB
    // needs two more bytes and has just one here.
    for (const std::string& bad : {bytes({0xFE}), bytes({0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), bytes({0xFB, 0x01})}) {
        Source in(Input::Memory, bad);
        uint64_t out = 77;
        EXPECT_FALSE(in.marshal->getCUInt(out)) << hex(bad);
    }
}

TEST(Marshal, WireFormsOfValues) {
    struct Case {
        const char* name;
        std::function<bool(Marshal&)> put;
        std::string wire;
    };
    // Plain integers have a fixed width, high byte first. Strings and containers begin with a
    // four-byte length or count, so the vector of "x" and "" is count 2, length 1, the letter,
    // length 0. A metric key is two four-byte and two two-byte fields, 12 bytes in all; a pointer
    // takes eight bytes, and raw data has no length before it.
    const Case cases[] = {
        {"u8", [](Marshal& m) { return m.putUInt8(0xAB); }, bytes({0xAB})},
        {"u16", [](Marshal& m) { return m.putUInt16(0x0102); }, bytes({1, 2})},
        {"u32", [](Marshal& m) { return m.putUInt32(0x01020304); }, bytes({1, 2, 3, 4})},
        {"u64", [](Marshal& m) { return m.putUInt64(0x0102030405060708ull); }, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"metric key", [](Marshal& m) { return m.putMetricKey(MetricKey{1, 2, 3, 4}); },
         bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0, 4})},
        {"string", [](Marshal& m) { return m.putString("abc"); }, bytes({0, 0, 0, 3, 'a', 'b', 'c'})},
        {"string vector", [](Marshal& m) { return m.putStringVec({"x", ""}); },
         bytes({0, 0, 0, 2, 0, 0, 0, 1, 'x', 0, 0, 0, 0})},
        {"string map in key order", [](Marshal& m) { return m.putStringMap({{"b", "2"}, {"a", ""}}); },
         bytes({0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 1, 'b', 0, 0, 0, 1, '2'})},
        {"uint set ascending", [](Marshal& m) { return m.putUIntSet({7, 5}); },
         bytes({0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 7})},
        {"pointer", [](Marshal& m) { return m.putPointer(reinterpret_cast<void*>(0x0A0B)); },
         bytes({0, 0, 0, 0, 0, 0, 0x0A, 0x0B})},
        {"raw", [](Marshal& m) { return m.putRaw("\x00\xff", 2); }, bytes({0x00, 0xFF})},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(encode(c.put)), hex(c.wire)) << c.name;
}

TEST(Marshal, SizesMatchWhatIsWritten) {
    // Each string costs four bytes beside its text, and the container four for its count: 4 + 9 +
    // 4 + 304 = 321 for the vector and 4 + 14 + 8 = 26 for the map. The empty strings make sure
    // that their lengths are counted too.
    const std::vector<std::string> vec = {"alpha", "", std::string(300, 'z')};
    const std::map<std::string, std::string> map = {{"k", "value"}, {"", ""}};
    EXPECT_EQ(Marshal::getVectorSize(vec), encode([&](Marshal& m) { return m.putStringVec(vec); }).size());
    EXPECT_EQ(Marshal::getStringMapSize(map), encode([&](Marshal& m) { return m.putStringMap(map); }).size());

    // Lengths on both sides of the step from a one-byte to a three-byte length, and one above
    // 65535 that needs five bytes.
    for (size_t length : {size_t(0), size_t(250), size_t(251), size_t(70000)}) {
        const std::string data(length, 'q');
        blob_type blob(data.data(), data.size());
        const size_t blobSize = encode([&](Marshal& m) { return m.putBlob(&blob); }).size();
        EXPECT_EQ(blobSize, Marshal::getMarshaledCUIntSize(length) + length);
        memorybuffer mb;
        mb.sputn(data.data(), static_cast<std::streamsize>(data.size()));
        // Asked before the buffer is written, because putMemoryBuffer empties it and the size
        // would then be that of an empty buffer.
        const size_t expected = Marshal::getMarshaledMemoryBufferSize(&mb);
        EXPECT_EQ(encode([&](Marshal& m) { return m.putMemoryBuffer(&mb); }).size(), expected);
        EXPECT_EQ(mb.size(), 0u);  // its contents moved out
    }
    // A blob of 250 bytes takes 251 bytes, one of 251 takes 254.
    EXPECT_EQ(Marshal::getMarshaledCUIntSize(250) + 250, 251u);
    EXPECT_EQ(Marshal::getMarshaledCUIntSize(251) + 251, 254u);
}

// Every value reads back whole from every kind of input, and every prefix of
// its encoding is refused.
TEST(Marshal, EveryTruncationOfAnEncodedValueIsRefused) {
    for (const Encoded& value : encodedValues()) {
        const std::string wire = encode(value.put);
        for (Input kind : {Input::Memory, Input::StringBuf, Input::Unsized}) {
            SCOPED_TRACE(std::string(value.name) + " from " + inputName(kind));
            // The whole encoding is read first, which shows that the refusals below come from the
            // cut and not from the stream kind.
            Source whole(kind, wire);
            EXPECT_TRUE(value.getAndCheck(*whole.marshal));
            // Starts at 0, so empty input is covered, and stops one byte short of the whole.
            for (size_t cut = 0; cut < wire.size(); ++cut) {
                Source part(kind, wire.substr(0, cut));
                EXPECT_FALSE(value.getAndCheck(*part.marshal)) << "prefix of " << cut << " bytes";
            }
        }
    }
}

TEST(Marshal, EveryWriteThatDoesNotFitFails) {
    for (const Encoded& value : encodedValues()) {
        const size_t full = encode(value.put).size();
        // A value must fail at whichever byte is the first without room. The string "hello" takes
        // 4 + 5 = 9 bytes, so capacities 0 to 8 must fail and 9 must succeed; a writer that
        // ignored one failed step would return true too early.
        for (size_t capacity = 0; capacity <= full; ++capacity) {
            LimitedSink sink(capacity);
            Marshal m(&sink);
            EXPECT_EQ(value.put(m), capacity == full) << value.name << " into " << capacity << " bytes";
        }
    }
}

TEST(Marshal, HostileLengthsAreRefusedBeforeAllocating) {
    // The 16 bytes that really follow each header, far fewer than any header announces.
    const std::string tail = "just a few bytes";
    struct Case {
        const char* name;
        std::string header;
        std::function<bool(Marshal&)> get;
    };
    // The headers announce up to 4294967295 items, or a blob of 2^63 - 1 bytes. The memory buffer
    // claims 2^40 bytes, and its entry also returns true if the target has grown beyond 1 MiB, so
    // the same check catches a wrong success and runaway growth.
    const Case cases[] = {
        {"string", bytes({0xFF, 0xFF, 0xFF, 0xFF}), [](Marshal& m) { std::string s; return m.getString(s); }},
        {"string vector", bytes({0xFF, 0xFF, 0xFF, 0xFF}),
         [](Marshal& m) { std::vector<std::string> v; return m.getStringVec(v); }},
        {"string map", bytes({0xFF, 0xFF, 0xFF, 0xFF}),
         [](Marshal& m) { std::map<std::string, std::string> v; return m.getStringMap(v); }},
        {"uint set", bytes({0xFF, 0xFF, 0xFF, 0xFF}), [](Marshal& m) { std::set<uint32_t> v; return m.getUIntSet(v); }},
        {"blob", bytes({0xFD, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         [](Marshal& m) { blob_type b; return m.getBlob(&b); }},
        {"blob of 4 GiB", bytes({0xFC, 0xFF, 0xFF, 0xFF, 0xFF}), [](Marshal& m) { blob_type b; return m.getBlob(&b); }},
        {"memory buffer", bytes({0xFD, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),
         [](Marshal& m) { memorybuffer mb; return m.getMemoryBuffer(&mb) || mb.size() > (1u << 20); }},
    };
    for (const Case& c : cases) {
        // The unsized stream cannot say how much it holds, so there the claimed length has nothing
        // to be compared with, and the read must still end in a refusal.
        for (Input kind : {Input::Memory, Input::StringBuf, Input::Unsized}) {
            SCOPED_TRACE(std::string(c.name) + " from " + inputName(kind));
            Source in(kind, c.header + tail);
            EXPECT_FALSE(c.get(*in.marshal));
        }
    }
}

TEST(Marshal, RefusedCountsLeaveTheTargetAsItWas) {
    // A count of 65536 followed by just four bytes. Each item needs at least four, so the count
    // can be refused before the target is touched. The unsized stream is left out below, as it
    // cannot tell that the count is too high.
    const std::string wire = bytes({0x00, 0x01, 0x00, 0x00, 0, 0, 0, 1});
    for (Input kind : {Input::Memory, Input::StringBuf}) {
        SCOPED_TRACE(inputName(kind));
        {
            Source in(kind, wire);
            std::vector<std::string> v = {"keep"};
            EXPECT_FALSE(in.marshal->getStringVec(v));
            EXPECT_EQ(v, std::vector<std::string>{"keep"});
        }
        {
            Source in(kind, wire);
            std::set<uint32_t> s = {42};
            EXPECT_FALSE(in.marshal->getUIntSet(s));
            EXPECT_EQ(s, std::set<uint32_t>{42});
        }
        {
            // Announces 16 bytes and brings 5.
            Source in(kind, bytes({0x10}) + "short");
            const char original[] = "orig";
            blob_type b(original, 4);
            EXPECT_FALSE(in.marshal->getBlob(&b));
            // Compares the address, not the text: the blob must still point at the caller's own
            // array after the refusal.
            EXPECT_EQ(b.data(), original);
            EXPECT_EQ(b.size(), 4u);
        }
    }
    // The mayHold check readers of counted data use.
    Source in(Input::Memory, std::string(40, 'x'));
    // With 40 bytes left, 4 * 10 fits exactly and 5 * 10 does not.
    EXPECT_TRUE(in.marshal->mayHold(4, 10));
    EXPECT_FALSE(in.marshal->mayHold(5, 10));
    // Multiplied in 64 bits these two would wrap round to 1 and seem to fit, so the check must not
    // rely on the plain product.
    EXPECT_FALSE(in.marshal->mayHold(UINT64_MAX, UINT64_MAX));
    EXPECT_TRUE(in.marshal->mayHold(0, UINT64_MAX));
}

TEST(Marshal, ContainerReadsMergeOrReplaceAsDocumented) {
    // A map keeps entries the input does not carry and takes the input's value otherwise.
    for (bool inputHasA : {false, true}) {
        std::map<std::string, std::string> input = {{"b", "2"}};
        if (inputHasA) input["a"] = "new";
        Source in(Input::Memory, encode([&](Marshal& m) { return m.putStringMap(input); }));
        std::map<std::string, std::string> target = {{"a", "old"}};
        ASSERT_TRUE(in.marshal->getStringMap(target));
        EXPECT_EQ(target["a"], inputHasA ? "new" : "old");
        EXPECT_EQ(target["b"], "2");
    }
    // A set is emptied first and stores a repeated value once.
    Source in(Input::Memory, bytes({0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 7}));
    // The value 99 is not in the input, so it shows whether old members are dropped.
    std::set<uint32_t> set = {99};
    EXPECT_TRUE(in.marshal->getUIntSet(set));
    EXPECT_EQ(set, (std::set<uint32_t>{5, 7}));
    // A vector takes exactly the count read.
    Source vecIn(Input::StringBuf, encode([](Marshal& m) { return m.putStringVec({"one"}); }));
    // Longer than the input on purpose: a read that just overwrote the first element would leave y
    // and z behind.
    std::vector<std::string> vec = {"x", "y", "z"};
    EXPECT_TRUE(vecIn.marshal->getStringVec(vec));
    EXPECT_EQ(vec, std::vector<std::string>{"one"});
}

TEST(Marshal, MemoryBufferMovesInPiecesAndZeroLengthIsDone) {
    std::string data(1000, '\0');
    // Since 7 is odd, the byte pattern repeats just after 256 bytes, so a piece that is lost or
    // put in the wrong place changes the result.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    memorybuffer source;
    source.sputn(data.data(), static_cast<std::streamsize>(data.size()));
    memorybuffer wire;
    Marshal out(&wire);
    ASSERT_TRUE(out.putMemoryBuffer(&source));
    ASSERT_TRUE(out.putMemoryBuffer(&source));  // now empty: length 0 only
    // The length 1000 takes three bytes, and the second, empty buffer adds a single zero byte: 3 +
    // 1000 + 1 = 1004.
    EXPECT_EQ(wire.size(), 3 + data.size() + 1);

    Marshal in(&wire);
    memorybuffer target;
    ASSERT_TRUE(in.getMemoryBuffer(&target));
    // Reading a length of 0 succeeds and leaves the target's earlier content in place, as the
    // comparison below shows.
    EXPECT_TRUE(in.getMemoryBuffer(&target));
    EXPECT_EQ(drain(target), data);
}

TEST(MemoryBuffer, ReadsWhatWasWrittenAcrossCompaction) {
    memorybuffer mb;
    std::string expected;
    std::string got;
    // Each round writes 98 bytes and reads 60, so 38 more stay behind each time and 7600 are left
    // after the loop. Reading and writing thus alternate while the buffer both grows and frees
    // space at its front.
    for (int round = 0; round < 200; ++round) {
        // The letter changes with the round and the mark written below ends each chunk, so lost,
        // repeated or swapped stretches do not match.
        const std::string chunk(97, static_cast<char>('a' + round % 26));
        mb.sputn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        mb.sputc('!');
        expected += chunk + "!";
        char buf[60];
        const auto n = mb.sgetn(buf, sizeof(buf));
        // Appends the count really read, not the size of the array, so a short read would not add
        // stray bytes.
        got.append(buf, static_cast<size_t>(n));
    }
    got += drain(mb);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(mb.size(), 0u);
    // Here -1 says that the end is known, unlike the 0 of a stream that cannot tell.
    EXPECT_EQ(mb.in_avail(), -1);
    EXPECT_EQ(mb.sgetc(), std::char_traits<char>::eof());
}
