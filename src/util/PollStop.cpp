/*
 * Pairs a process-wide stop flag, which nothing here clears, with per-thread state, so a cut or a
 * wait marks only the calling thread's poll.
 */
#include "util/PollStop.h"

#include <atomic>

namespace PollStop {

namespace {
std::atomic<bool> stopBegun{false};
thread_local bool pollCut = false;
thread_local std::atomic<bool>* turnWaits = nullptr;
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

std::unique_lock<std::mutex> takeTurn(std::mutex& proxyLock) {
    // Raised before locking, because the lock call is where the thread may block.
    if (turnWaits != nullptr) turnWaits->store(true);
    std::unique_lock<std::mutex> turn(proxyLock);
    if (turnWaits != nullptr && !begun()) turnWaits->store(false);
    return turn;
}

void reportTurnWaitsTo(std::atomic<bool>* flag) { turnWaits = flag; }

}  // namespace PollStop
