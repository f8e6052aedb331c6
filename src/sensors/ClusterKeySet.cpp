#include "sensors/ClusterKeySet.h"

#include <algorithm>
#include <string>
#include <vector>

#include "util/LogExcerpt.h"
#include "util/LogLines.h"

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

void ClusterKeySet::noteSteps(uint32_t steps, const CollisionReport& report, const std::string& keys) {
    const uint32_t logged = std::min(steps, kLoggedCollisionSteps - loggedSteps);
    if (logged > 0) {
        const std::vector<LogLine> line{{report.severity, "Hash collision in sensor " + report.sensor +
                                                              " while computing " + report.keyKind +
                                                              (*report.keyKind != '\0' ? " " : "") +
                                                              "metric key for: " + logExcerpt(keys)}};
        for (uint32_t i = 0; i < logged; ++i) writeLogLines(report.log, line);
        loggedSteps += logged;
    }
    if (steps == logged) return;
    if (unloggedSteps == 0) {
        unloggedLog = &report.log;
        unloggedSensor = report.sensor;
        unloggedSeverity = report.severity;
    }
    unloggedSteps += steps - logged;
}

void ClusterKeySet::endPoll() {
    if (unloggedSteps > 0 && unloggedLog != nullptr)
        writeLogLines(*unloggedLog, {{unloggedSeverity, "Hash collision in sensor " + unloggedSensor + ": " +
                                                            std::to_string(unloggedSteps) +
                                                            " more collision steps in this poll (only the first " +
                                                            std::to_string(kLoggedCollisionSteps) +
                                                            " are logged one by one)"}});
    clear();
    loggedSteps = 0;
    unloggedSteps = 0;
    unloggedLog = nullptr;
}
