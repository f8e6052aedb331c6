/*
 * Works out the collectors for a node on a hash ring, giving the tests a second result to compare
 * with. chooseCollectors puts each candidate on the ring at 100 keys, then hashes variants of the
 * node number and takes the owner of the next position. Both sides use ringPosition, which folds
 * an MD5 digest into 32 bits.
 */
#include "tools/ReferenceRing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace reference {

namespace {

uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

// RFC 1321, one 64-byte block at a time over a padded copy of the message.
std::array<uint8_t, 16> md5(const std::string& bytes) {
    static const unsigned shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t k[64];
    for (int i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));

    std::vector<uint8_t> msg(bytes.begin(), bytes.end());
    const uint64_t bitLength = static_cast<uint64_t>(bytes.size()) * 8;
    // After the marker byte, zeros fill up to 56 modulo 64 so that the 8 length bytes end a block;
    // a 56-byte message therefore grows to 128 bytes.
    msg.push_back(0x80);
    while (msg.size() % 64 != 56) msg.push_back(0);
    for (int i = 0; i < 8; ++i) msg.push_back(static_cast<uint8_t>(bitLength >> (8 * i)));

    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < msg.size(); block += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            const uint8_t* p = &msg[block + 4 * i];
            m[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) { f = (b & c) | (~b & d); g = i; }
            else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
            else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
            else { f = c ^ (b | ~d); g = (7 * i) % 16; }
            uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + k[i] + m[g], shift[i]);
            a = next;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    }
    std::array<uint8_t, 16> digest;
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::string hex(const std::array<uint8_t, 16>& digest) {
    std::string text;
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

uint32_t fnvSignExtended(const uint8_t* bytes, size_t len) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < len; ++i) {
        // Byte 0x80 becomes 0xffffff80 and so flips the upper 24 bits of the hash as well; bytes
        // below 0x80 behave as in plain FNV-1a.
        int32_t extended = static_cast<int8_t>(bytes[i]);
        hash = (hash ^ static_cast<uint32_t>(extended)) * 16777619u;
    }
    return hash;
}

uint32_t ringPosition(const std::string& key) {
    std::array<uint8_t, 16> digest = md5(key);
    return fnvSignExtended(digest.data(), digest.size());
}

std::set<std::string> chooseCollectors(const std::vector<std::string>& candidates, int redundancy,
                                       const std::string& nodeNumber) {
    // A negative redundancy counts as its unsigned 32-bit value, so -1 becomes 4294967295; 0 is
    // raised to 1.
    uint64_t asked = redundancy < 0 ? static_cast<uint64_t>(redundancy) + 4294967296ull
                                    : static_cast<uint64_t>(std::max(redundancy, 1));
    size_t n = static_cast<size_t>(std::min<uint64_t>(candidates.size(), asked));
    // This also handles an empty list, so the ring below has at least one entry when begin() is
    // read.
    if (candidates.size() <= n) return std::set<std::string>(candidates.begin(), candidates.end());

    std::map<uint32_t, std::string> ring;
    for (const std::string& server : candidates) {
        std::string digits;
        for (int point = 0; point < 100; ++point) {
            // The digits pile up: the keys for server s are s0, s01, s012 and so on.
            digits += std::to_string(point);
            ring[ringPosition(server + digits)] = server;
        }
    }
    std::set<std::string> chosen;
    // Node 7 tries 70, 71 and on through the byte values; step 208 gives suffix 0 and hashes the
    // bare number. The loop ends after 256 tries, so repeated candidates can leave fewer than n
    // chosen.
    for (int step = 0; step < 256 && chosen.size() < n; ++step) {
        int suffix = (0x30 + step) % 256;
        std::string key = nodeNumber;
        if (suffix != 0) key.push_back(static_cast<char>(suffix));
        uint32_t h = ringPosition(key);
        auto owner = ring.lower_bound(h);
        // A hash beyond the last position wraps round to the first.
        chosen.insert(owner == ring.end() ? ring.begin()->second : owner->second);
    }
    return chosen;
}

}  // namespace reference
