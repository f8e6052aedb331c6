#ifndef KELVO_SENSORS_CLUSTERKEYSET_H
#define KELVO_SENSORS_CLUSTERKEYSET_H

#include <cstdint>
#include <unordered_map>

#include "util/FNV1AHash.h"

// Key chain of a record keyed by several fixed-width name fields: the first
// field is hashed whole (zero padding included), each further field chained on.
class KeyChain {
public:
    template <std::size_t Width>
    explicit KeyChain(const char (&first)[Width])
        : hash(FNV1AHash32(first, static_cast<uint32_t>(Width))), started(true) {}
    template <std::size_t Width>
    KeyChain& then(const char (&field)[Width]) {
        hash = FNV1AHashAppend32(hash, field, static_cast<uint32_t>(Width));
        started = true;
        return *this;
    }

    // A chain whose key strings may be missing: add() hashes the first field
    // whole and chains later ones; skip() stands for a missing string, which
    // stays out of the chain. A chain without its first string starts from 0
    // (not from the offset basis), as collectors already hold such keys.
    KeyChain() = default;
    void add(const char* field, uint32_t width) {
        hash = started ? FNV1AHashAppend32(hash, field, width) : FNV1AHash32(field, width);
        started = true;
    }
    void skip() { started = true; }

    uint32_t value() const { return hash; }

private:
    uint32_t hash = 0;
    bool started = false;
};

// The metric-cluster ids given out during one poll. A taken id is raised by
// one (wrapping) until free, so two records never share a key. An id stays
// taken until clear(), also when its record is dropped afterwards. Each raise
// is a collision step; CollisionLog writes them.
class ClusterKeySet {
public:
    // Forgets the ids (a new poll, or a new scope of ids within one) and gives
    // their memory back.
    void clear();

    // The first free id from id on, now taken.
    uint32_t claim(uint32_t id);

private:
    // For each taken id, an id after it (wrapping) such that every id from
    // the taken one up to it is taken too: a run is skipped in one lookup
    // once its links are shortened, not walked id by id.
    std::unordered_map<uint32_t, uint32_t> nextCandidate;
};

#endif
