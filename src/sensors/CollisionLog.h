#ifndef KELVO_SENSORS_COLLISIONLOG_H
#define KELVO_SENSORS_COLLISIONLOG_H

#include <cstdint>
#include <string>

#include "sensors/ClusterKeySet.h"
#include "util/Logger.h"

// How a claim's collision lines name its key: the kind of key ("disc", "FS";
// empty: none) and the lines' severity.
struct CollisionKind {
    const char* keyKind = "";
    LogNameSpace::ErrorSeverity severity = LogNameSpace::esError;
};

// The collision lines of one poll, for a sensor: it lives for the poll. A
// reply that repeats one key n times makes n*n/2 collision steps, so the first
// kLoggedCollisionSteps steps of the poll get their own line and the rest are
// counted into one line written when this object ends.
class CollisionLog {
public:
    static constexpr uint32_t kLoggedCollisionSteps = 10;

    CollisionLog(Logger& log, std::string sensor) : log(log), sensor(std::move(sensor)) {}
    ~CollisionLog();
    CollisionLog(const CollisionLog&) = delete;
    CollisionLog& operator=(const CollisionLog&) = delete;

    // The first free id from id on in ids, now taken, its raises logged;
    // keyText() gives the colliding keys' text and runs only for a line that
    // is written.
    template <class KeyText>
    uint32_t claim(ClusterKeySet& ids, uint32_t id, KeyText keyText, const CollisionKind& kind = {}) {
        const uint32_t claimed = ids.claim(id);
        const uint32_t steps = claimed - id;  // wraps as the ids do
        if (steps != 0) noteSteps(steps, kind, loggedSteps < kLoggedCollisionSteps ? keyText() : std::string());
        return claimed;
    }

private:
    void noteSteps(uint32_t steps, const CollisionKind& kind, const std::string& keys);

    Logger& log;
    const std::string sensor;
    uint32_t loggedSteps = 0;
    uint64_t unloggedSteps = 0;
    // The count line's severity: that of the first unlogged step.
    LogNameSpace::ErrorSeverity unloggedSeverity = LogNameSpace::esError;
};

#endif
