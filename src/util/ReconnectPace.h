#ifndef KELVO_UTIL_RECONNECTPACE_H
#define KELVO_UTIL_RECONNECTPACE_H

// Spaces the connects to a peer that accepts and then ends each connection at
// once. Rule: after a connection that ends within kHeldMicros of its connect,
// the next connect waits twice as long as the last such wait, from
// kFirstWaitMicros up to kLongestWaitMicros, the spacing of a refusing
// collector's connects (one a second); a connection that lasts kHeldMicros
// ends the run. The same run keeps a peer's lines to one per outage: while
// it lasts the connections are no news. Constant time; times are
// microseconds of the monotonic clock.

#include <algorithm>
#include <cstdint>

class ReconnectPace {
public:
    static constexpr int64_t kHeldMicros = 2000000;
    static constexpr int64_t kFirstWaitMicros = 250000;
    static constexpr int64_t kLongestWaitMicros = 1000000;

    // A connect got under way.
    void connected(int64_t now) { upSince = now; }

    // The connection made last was given up.
    void ended(int64_t now) {
        if (upSince >= 0 && now - upSince < kHeldMicros) {
            wait = wait == 0 ? kFirstWaitMicros : std::min(2 * wait, kLongestWaitMicros);
            notBefore = now + wait;
            quickEnds += 1;
        } else {
            wait = 0;
            notBefore = 0;
            quickEnds = 0;
        }
        upSince = -1;
    }

    bool mayConnect(int64_t now) const { return now >= notBefore; }

    // Whether the peer is in a run of connections that end at once: the last
    // one did, and the one up now (if any) has not lasted kHeldMicros yet.
    bool endingAtOnce(int64_t now) const { return quickEnds > 0 && (upSince < 0 || now - upSince < kHeldMicros); }

    // Connections that ended at once in a row.
    uint32_t quickEndsInARow() const { return quickEnds; }

private:
    int64_t upSince = -1;
    int64_t wait = 0;
    int64_t notBefore = 0;
    uint32_t quickEnds = 0;
};

#endif
