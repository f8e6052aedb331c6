/*
 * Checks the product's MD5 and the consistent hash ring against a separate reference
 * implementation. The digests come first, compared with published vectors and with the reference,
 * because a ring position is computed from a digest and a wrong one would move servers to other
 * points. The ring tests then use the reference positions to predict where a server's points lie,
 * which server a lookup picks, and what adding, colliding and removing do to the points.
 */
#include "util/ConsistentHash.h"

#include <gtest/gtest.h>

#include "tools/ReferenceRing.h"
#include "util/md5.h"

namespace {

std::string productMd5Hex(const std::string& text) {
    std::array<uint8_t, 16> digest;
    md5(text.data(), text.size(), digest.data());
    return reference::hex(digest);
}

struct DigestCase {
    const char* name;
    std::string input;
    const char* digest;
};

// The test suite of RFC 1321.
const DigestCase RFC1321_CASES[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message_digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"digits80", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

class Md5Vectors : public ::testing::TestWithParam<DigestCase> {};

TEST_P(Md5Vectors, ProductAndReferenceGiveThePublishedDigest) {
    EXPECT_EQ(productMd5Hex(GetParam().input), GetParam().digest);
    EXPECT_EQ(reference::hex(reference::md5(GetParam().input)), GetParam().digest);
}

// The returned name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rfc1321, Md5Vectors, ::testing::ValuesIn(RFC1321_CASES),
                         [](const ::testing::TestParamInfo<DigestCase>& param) { return std::string(param.param.name); });

TEST(Md5, AgreesWithTheReferenceAcrossBlockBoundaries) {
    std::string text;
    // MD5 works on blocks of 64 bytes and its padding needs at least 9, so the critical lengths
    // are those around 55, 64, 119 and 128; all lie within this range.
    for (int len = 0; len <= 200; ++len) {
        EXPECT_EQ(productMd5Hex(text), reference::hex(reference::md5(text))) << "length " << len;
        // Appended after the comparison, so text has exactly len bytes in each round. The values
        // run from 0x80 to 0xE3.
        text.push_back(static_cast<char>(0x80 + len % 100));  // high bytes too
    }
}

TEST(ConsistentHash, PositionIsFnvWithSignExtensionOverTheDigest) {
    EXPECT_EQ(ConsistentHash::getHash("abc"), 1102484961u);
    // A plain FNV-1a of the digest (no sign extension) would differ here.
    std::array<uint8_t, 16> digest = reference::md5("abc");
    // Sign extension turns a byte from 0x80 up into a 32-bit value with its upper bits set. The
    // digest of "abc" starts with 0x90, which would enter as 0xFFFFFF90, so the two hashes part at
    // the first byte.
    uint32_t plain = 2166136261u;
    for (uint8_t b : digest) plain = (plain ^ b) * 16777619u;
    EXPECT_NE(plain, 1102484961u);
    for (const char* key : {"", "7", "70", "node-12", "c1012"})
        EXPECT_EQ(ConsistentHash::getHash(key), reference::ringPosition(key)) << key;
}

TEST(ConsistentHash, PointKeysAccumulateTheirNumbers) {
    ConsistentHash ring(3);
    ring.addServer("c1");
    ConsistentHash::hashMap_t expected;
    // Each key is the previous one with the next number appended: c1 gives c10, then c101, then
    // c1012.
    for (const char* key : {"c10", "c101", "c1012"}) expected[reference::ringPosition(key)] = "c1";
    EXPECT_EQ(ring.points(), expected);

    // Point 10 follows the digits 0 to 9: "c1" + "012345678910".
    ConsistentHash large(ConsistentHash::DEFAULT_REPLICAS);
    large.addServer("c1");
    EXPECT_EQ(large.points().count(reference::ringPosition("c1012345678910")), 1u);
    std::string last = "c1";
    // Ten numbers of one digit and ninety of two make 190 characters. That this point exists shows
    // that the default gives a server at least 100 points.
    for (int i = 0; i < 100; ++i) last += std::to_string(i);
    EXPECT_EQ(last.size(), 2u + 190u);
    EXPECT_EQ(large.points().count(reference::ringPosition(last)), 1u);
}

TEST(ConsistentHash, LookupTakesTheNextPointAndWrapsAround) {
    ConsistentHash empty(ConsistentHash::DEFAULT_REPLICAS);
    // Compares addresses: an empty ring returns the shared constant itself, so the reference stays
    // valid for the caller.
    EXPECT_EQ(&empty.getServer("anything"), &ConsistentHash::EMPTY_STRING);

    ConsistentHash ring(2);
    ring.addServer("alpha");
    ring.addServer("beta");
    const ConsistentHash::hashMap_t& points = ring.points();
    ASSERT_EQ(points.size(), 4u);
    // A point's own key lands exactly on it.
    EXPECT_EQ(ring.getServer("alpha0"), "alpha");
    EXPECT_EQ(ring.getServer("beta01"), "beta");

    // The map is ordered by position, so its last entry is the highest point, and a key hashed
    // above it must go to the first.
    const uint32_t highest = points.rbegin()->first;
    bool wrapped = false;
    // Searches for a key above the highest point. The loop is bounded, and the flag makes the test
    // fail if none turns up instead of passing unchecked.
    for (int i = 0; i < 100000 && !wrapped; ++i) {
        std::string key = "k" + std::to_string(i);
        if (ConsistentHash::getHash(key) <= highest) continue;
        EXPECT_EQ(ring.getServer(key), points.begin()->second);
        wrapped = true;
    }
    EXPECT_TRUE(wrapped);
}

TEST(ConsistentHash, CollidingPointGoesToTheServerAddedLast) {
    // "s" + "01234567891" + "0" is the key of point 10 of "s".
    const std::string first = "s", second = "s01234567891";
    // Eleven points are needed for point 10 to exist. The second server's point 0 has the same
    // key, "s012345678910", so 11 + 11 points give only 21 entries.
    ConsistentHash ring(11);
    ring.addServer(first);
    const ConsistentHash::hashMap_t before = ring.points();
    ring.addServer(first);
    EXPECT_EQ(ring.points(), before);  // adding again changes nothing

    ring.addServer(second);
    EXPECT_EQ(ring.points().size(), 21u);
    EXPECT_EQ(ring.getServer("s012345678910"), second);
}

TEST(ConsistentHash, RemoveServer) {
    ConsistentHash empty(3);
    EXPECT_FALSE(empty.removeServer("a"));
    ConsistentHash none(0);
    none.addServer("a");
    // With zero points for each server, adding one leaves no trace, so it cannot be removed
    // either.
    EXPECT_TRUE(none.points().empty());
    EXPECT_FALSE(none.removeServer("a"));  // a ring without points is empty

    ConsistentHash ring(3);
    ring.addServer("a");
    ring.addServer("b");
    EXPECT_FALSE(ring.removeServer("never-added"));
    EXPECT_EQ(ring.points().size(), 6u);
    EXPECT_TRUE(ring.removeServer("a"));
    EXPECT_EQ(ring.points().size(), 3u);
    // What remains must belong to b alone; the count above would not show that the wrong points
    // had gone.
    for (const auto& point : ring.points()) EXPECT_EQ(point.second, "b");
}

}  // namespace
