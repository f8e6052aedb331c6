#ifndef KELVO_TESTS_SUPPORT_WAITUNTIL_H
#define KELVO_TESTS_SUPPORT_WAITUNTIL_H

#include <chrono>
#include <thread>

namespace testsupport {

// Polls pred every `pause` until it holds or `limit` has passed on the
// monotonic clock; pred is asked once more at the deadline. A costly check
// (a whole log file or IPFIX stream) wants a longer pause.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5),
               std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace testsupport

#endif
