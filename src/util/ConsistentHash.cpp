/*
 * Places each server on a ring at a series of hashed positions and maps a key to the next position
 * up; adding, removing and looking up share one hash, so they agree on positions.
 */
#include "util/ConsistentHash.h"

#include "util/FNV1AHash.h"
#include "util/md5.h"

const std::string ConsistentHash::EMPTY_STRING;

ConsistentHash::hashType_t ConsistentHash::getHash(const std::string& key) {
    unsigned char digest[16];
    md5(key.data(), key.size(), digest);
    return FNV1AHash32(digest, sizeof digest);
}

// The point keys are the server name followed by an accumulating text of
// point numbers ("c10", "c101", "c1012", ...): deployed rings depend on it.
template <class OnPoint>
bool ConsistentHash::forEachPoint(const std::string& server, OnPoint onPoint) const {
    std::string suffix;
    for (uint32_t i = 0; i < replicas; ++i) {
        suffix += std::to_string(i);
        if (!onPoint(getHash(server + suffix))) return false;
    }
    return true;
}

void ConsistentHash::addServer(const std::string& server) {
    forEachPoint(server, [&](hashType_t position) {
        hashMap[position] = server;
        return true;
    });
}

bool ConsistentHash::removeServer(const std::string& server) {
    // Without this check, a ring built with zero replicas would report success, since the walk
    // then visits no point.
    if (hashMap.empty()) return false;
    return forEachPoint(server, [&](hashType_t position) { return hashMap.erase(position) != 0; });
}

const std::string& ConsistentHash::getServer(const std::string& key) const {
    if (hashMap.empty()) return EMPTY_STRING;
    hashMap_t::const_iterator it = hashMap.lower_bound(getHash(key));
    // A hash past the last point wraps to the lowest: with points at 10 and 50, hash 60 goes to
    // 10.
    if (it == hashMap.end()) it = hashMap.begin();
    return it->second;
}
