#ifndef KELVO_SENSORS_KEYCHAIN_H
#define KELVO_SENSORS_KEYCHAIN_H

// The cluster id of a record with several key fields: an FNV-1a chain over
// the whole fixed-width fields (text and zero padding), so a name keeps its
// id across polls. A missing key string is left out of the chain; when the
// first one is missing the chain starts from 0, not from the offset basis,
// which keeps ids stable against what collectors already hold.

#include <cstdint>
#include <set>

#include "util/FNV1AHash.h"

class KeyChain {
public:
    void add(const char* field, uint32_t width) {
        hash = first ? FNV1AHash32(field, width) : FNV1AHashAppend32(hash, field, width);
        first = false;
    }
    // A key string the record lacks.
    void skip() { first = false; }
    uint32_t value() const { return hash; }

private:
    uint32_t hash = 0;
    bool first = true;
};

// The cluster ids given out in one poll. A taken id is raised by 1 until it
// is free, so two records never share a key; onCollision runs once per raise
// (the sensor logs "Hash collision in sensor ..." there).
class ClusterIdClaims {
public:
    void clear() { used.clear(); }
    template <class OnCollision>
    uint32_t claim(uint32_t id, OnCollision onCollision) {
        while (!used.insert(id).second) {
            onCollision();
            ++id;
        }
        return id;
    }

private:
    std::set<uint32_t> used;
};

#endif
