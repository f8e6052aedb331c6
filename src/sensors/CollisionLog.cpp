/*
 * Splits each claim's collision steps between lines written at once and a running count, which the
 * destructor turns into one closing line. Both functions share the same counters, so once the
 * limit is used up further steps only add to the count. The logger has to outlive the object,
 * because the destructor still writes to it.
 */
#include "sensors/CollisionLog.h"

#include <algorithm>
#include <new>
#include <vector>

#include "util/LogExcerpt.h"
#include "util/LogLines.h"

void CollisionLog::noteSteps(uint32_t steps, const CollisionKind& kind, const std::string& keys) {
    // loggedSteps never passes the limit, so the subtraction cannot wrap. With 8 steps logged and
    // 5 new ones, 2 get lines and 3 are counted.
    const uint32_t logged = std::min(steps, kLoggedCollisionSteps - loggedSteps);
    if (logged > 0) {
        const std::vector<LogLine> line{{kind.severity, "Hash collision in sensor " + sensor + " while computing " +
                                                            kind.keyKind + (*kind.keyKind != '\0' ? " " : "") +
                                                            "metric key for: " + logExcerpt(keys)}};
        for (uint32_t i = 0; i < logged; ++i) writeLogLines(log, line);
        loggedSteps += logged;
    }
    if (steps == logged) return;
    // Must come before the addition: a count of zero is what marks the first unlogged step.
    if (unloggedSteps == 0) unloggedSeverity = kind.severity;
    unloggedSteps += steps - logged;
}

CollisionLog::~CollisionLog() {
    if (unloggedSteps == 0) return;
    // A destructor is noexcept by default, so a bad_alloc leaving it would end the process.
    try {
        writeLogLines(log, {{unloggedSeverity, "Hash collision in sensor " + sensor + ": " +
                                                   std::to_string(unloggedSteps) +
                                                   " more collision steps in this poll (only the first " +
                                                   std::to_string(kLoggedCollisionSteps) + " are logged one by one)"}});
    } catch (const std::bad_alloc&) {
        // Out of memory at the poll's end: the count line is what goes.
    }
}
