#ifndef KELVO_SENSORS_CLUSTERKEYSET_H
#define KELVO_SENSORS_CLUSTERKEYSET_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "util/FNV1AHash.h"
#include "util/Logger.h"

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

// Where a claim's collisions are logged: the sensor's logger, the sensor the
// lines name, the kind of key they name ("disc", "FS"; empty: none) and
// their severity.
struct CollisionReport {
    Logger& log;
    const std::string& sensor;
    const char* keyKind = "";
    LogNameSpace::ErrorSeverity severity = LogNameSpace::esError;
};

// The metric-cluster ids given out during one poll. A taken id is raised by
// one (wrapping) until free, so two records never share a key. An id stays
// taken until clear() or endPoll(), also when its record is dropped afterwards.
//
// Each raise is a collision step. A reply that repeats one key n times makes
// n*n/2 steps, so the first kLoggedCollisionSteps steps of a poll get their
// own line and the rest are counted into one line at endPoll().
class ClusterKeySet {
public:
    static constexpr uint32_t kLoggedCollisionSteps = 10;

    // Forgets the ids (a new poll, or a new scope of ids within one); the
    // collision steps are counted on until endPoll().
    void clear();

    // The first free id from id on, now taken.
    uint32_t claim(uint32_t id);
    // The same, its raises logged; keyText() gives the colliding keys' text
    // and runs only for a line that is written.
    template <class KeyText>
    uint32_t claim(uint32_t id, const CollisionReport& report, KeyText keyText) {
        const uint32_t claimed = claim(id);
        const uint32_t steps = claimed - id;  // wraps as the ids do
        if (steps != 0) noteSteps(steps, report, loggedSteps < kLoggedCollisionSteps ? keyText() : std::string());
        return claimed;
    }

    // The end of the poll: the count of steps without a line of their own,
    // if any, in one line; the ids are forgotten (their memory given back)
    // and the next poll's steps are counted afresh.
    void endPoll();

private:
    void noteSteps(uint32_t steps, const CollisionReport& report, const std::string& keys);

    // For each taken id, an id after it (wrapping) such that every id from
    // the taken one up to it is taken too: a run is skipped in one lookup
    // once its links are shortened, not walked id by id.
    std::unordered_map<uint32_t, uint32_t> nextCandidate;

    uint32_t loggedSteps = 0;
    uint64_t unloggedSteps = 0;
    // Who the count line goes to: the report of the first unlogged step.
    Logger* unloggedLog = nullptr;
    std::string unloggedSensor;
    LogNameSpace::ErrorSeverity unloggedSeverity = LogNameSpace::esError;
};

#endif
