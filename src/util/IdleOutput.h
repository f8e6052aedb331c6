#ifndef KELVO_UTIL_IDLEOUTPUT_H
#define KELVO_UTIL_IDLEOUTPUT_H

#include <chrono>
#include <cstdint>
#include <optional>

// Tells when a helper program wrote (or ended its output) while nobody was
// reading it: between two exchanges its reply pipe is watched, so bytes found
// before the next request can be dated however long the pause was, to the
// millisecond. One thread for the process sleeps on every watched pipe at
// once, each watch firing once; arming and disarming a pipe are a system call
// each, wake nothing and take no lock, so a helper that writes only when
// asked costs no wake-up and its threads never wait on each other's.
class IdleOutput {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the one thread and epoll descriptor that every watch shares for
    // the rest of the process (the first arm does so too); false when they
    // cannot be had. For tests that count descriptors.
    static bool start();

    IdleOutput();
    ~IdleOutput();
    IdleOutput(const IdleOutput&) = delete;
    IdleOutput& operator=(const IdleOutput&) = delete;

    // From now on, notes when fd becomes readable (bytes or the end). False
    // when it cannot be watched (no thread or no epoll): nothing is dated.
    bool arm(int fd);
    // Ends the watch of the armed descriptor (before it is read or closed);
    // when it became readable while armed, if it did.
    std::optional<Clock::time_point> disarm();

private:
    bool takeSlot();

    static constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};
    std::uint64_t slot = kNoSlot;  // none: watches ran out, nothing is dated
    int armedFd = -1;
};

#endif
