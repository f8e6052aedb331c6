#include "util/md5.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstddef>
#include <limits>

void md5(const void* data, uint64_t len, unsigned char* out) {
    md5_ctx ctx;
    md5_init(&ctx);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // size_t may be narrower than the count on other targets: feed it in pieces.
    const uint64_t maxChunk = std::numeric_limits<size_t>::max();
    while (len > 0) {
        size_t chunk = static_cast<size_t>(std::min(len, maxChunk));
        md5_update(&ctx, chunk, bytes);
        bytes += chunk;
        len -= chunk;
    }
    md5_digest(&ctx, MD5_DIGEST_SIZE, out);
}
