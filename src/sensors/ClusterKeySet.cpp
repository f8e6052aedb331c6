#include "sensors/ClusterKeySet.h"

void ClusterKeySet::clear() {
    // A fresh map gives a large poll's buckets back; an empty one holds none.
    std::unordered_map<uint32_t, uint32_t>().swap(nextCandidate);
}

uint32_t ClusterKeySet::claim(uint32_t id) {
    // Each hop moves forward over taken ids only, so the walk ends within
    // as many hops as ids are taken (the set never holds all 2^32).
    uint32_t free = id;
    for (auto at = nextCandidate.find(free); at != nextCandidate.end(); at = nextCandidate.find(free))
        free = at->second;
    // Every id from id up to free is now taken: the ids passed link past it.
    const uint32_t afterFree = free + 1;
    for (uint32_t at = id; at != free;) {
        auto link = nextCandidate.find(at);
        at = link->second;
        link->second = afterFree;
    }
    nextCandidate.emplace(free, afterFree);
    return free;
}
