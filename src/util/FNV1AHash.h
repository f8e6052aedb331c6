/*
 * Folds bytes into a 32-bit or 64-bit hash through one shared template; the one-shot functions
 * start from the basis, while the append functions carry on from a hash passed in.
 */
#ifndef KELVO_UTIL_FNV1AHASH_H
#define KELVO_UTIL_FNV1AHASH_H

#include <cstdint>
#include <type_traits>

// FNV-1a over exactly `length` bytes. Each byte is sign-extended before it is
// mixed in: collectors and stored identifiers depend on these exact values.

static const uint32_t FNVBasis32 = 0x811c9dc5u;
static const uint32_t FNVPrime32 = 16777619u;
static const uint64_t FNVBasis64 = 0xcbf29ce484222325ull;
static const uint64_t FNVPrime64 = 0x100000001b3ull;

namespace fnv_detail {

template <class Hash>
inline Hash append(Hash hash, const void* str, uint32_t length, Hash prime) {
    typedef typename std::make_signed<Hash>::type Signed;
    const signed char* bytes = static_cast<const signed char*>(str);
    for (uint32_t i = 0; i < length; ++i) {
        // In 32 bits the byte 0x80 becomes 0xffffff80 and flips the upper bits too; bytes below
        // 0x80 mix in as in plain FNV-1a.
        hash ^= static_cast<Hash>(static_cast<Signed>(bytes[i]));
        hash *= prime;
    }
    return hash;
}

}  // namespace fnv_detail

// Passing an earlier result as base continues it: hashing "a" and then appending "b" equals
// hashing "ab". Length 0 returns base unchanged.
inline uint32_t FNV1AHashAppend32(uint32_t base, const void* str, uint32_t length) {
    return fnv_detail::append(base, str, length, FNVPrime32);
}

inline uint32_t FNV1AHash32(const void* str, uint32_t length) {
    return FNV1AHashAppend32(FNVBasis32, str, length);
}

inline uint64_t FNV1AHashAppend64(uint64_t base, const void* str, uint32_t length) {
    return fnv_detail::append(base, str, length, FNVPrime64);
}

inline uint64_t FNV1AHash64(const void* str, uint32_t length) {
    return FNV1AHashAppend64(FNVBasis64, str, length);
}

#endif
