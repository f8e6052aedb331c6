#include "util/PollStop.h"

#include <atomic>

namespace PollStop {

namespace {
std::atomic<bool> stopBegun{false};
thread_local bool pollCut = false;
}  // namespace

void begin() { stopBegun.store(true); }

bool begun() { return stopBegun.load(); }

void cut() { pollCut = true; }

bool wasCut() { return pollCut; }

bool takeCut() {
    const bool was = pollCut;
    pollCut = false;
    return was;
}

}  // namespace PollStop
