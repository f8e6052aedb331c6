#ifndef KELVO_SENSORS_VESK_POLLKEYS_H
#define KELVO_SENSORS_VESK_POLLKEYS_H

#include <cstdint>
#include <set>

// The metric keys given out within one poll. Two rows whose names hash
// alike must still reach the collector as two series, so a taken key is
// raised by one (wrapping) until it is free; the caller logs each step.
class PollKeys {
public:
    template <class OnCollision>
    uint32_t claim(uint32_t key, OnCollision onCollision) {
        while (!used.insert(key).second) {
            onCollision();
            ++key;
        }
        return key;
    }

private:
    std::set<uint32_t> used;
};

#endif
