#ifndef KELVO_UTIL_MD5_H
#define KELVO_UTIL_MD5_H

#include <cstdint>

// Writes the 16-byte MD5 digest (RFC 1321) of len bytes at data into out.
// Used only for placing keys on the collector hash ring, never for security.
void md5(const void* data, uint64_t len, unsigned char* out);

#endif
