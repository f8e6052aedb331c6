#ifndef KELVO_UTIL_SPAWN_H
#define KELVO_UTIL_SPAWN_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// What one of a child's standard descriptors (0, 1, 2) is connected to.
struct StdioPlan {
    enum class Kind { Inherit, DevNull, Fd };
    Kind kind = Kind::Inherit;
    int fd = -1;

    static StdioPlan inherit() { return {Kind::Inherit, -1}; }
    static StdioPlan devNull() { return {Kind::DevNull, -1}; }
    static StdioPlan from(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnPlan {
    StdioPlan in = StdioPlan::devNull();
    StdioPlan out = StdioPlan::inherit();
    StdioPlan err = StdioPlan::inherit();
    // The child leads its own process group, so a kill reaches whatever it
    // started, and the group is kept in RunningChildren until forget().
    bool ownGroup = true;
    // The exact path executed when argv[0] is not it (a program that expects
    // a bare name as argv[0]); empty: argv[0].
    std::string program;
};

// Starts exactly argv[0], or plan.program when set (no search of PATH), with argv, the descriptors of
// the plan, every descriptor from 3 up closed, all signals at their defaults
// and none blocked. Returns the child's pid, or -1 with startErrno set to the
// reason (a program that cannot be executed included).
pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnPlan& plan, int& startErrno);

// A point in time to give up waiting at, on the monotonic clock, or none.
struct WaitDeadline {
    using Clock = std::chrono::steady_clock;
    bool limited;
    Clock::time_point at;

    static WaitDeadline after(std::chrono::milliseconds span) { return {span.count() > 0, Clock::now() + span}; }
    static WaitDeadline never() { return {false, Clock::time_point()}; }
    bool passed() const { return limited && Clock::now() >= at; }
    // Milliseconds left for poll(): -1 without a limit, never negative, and
    // capped (the caller polls again until passed()).
    int pollMs() const;
};

// Waits until the child pid has ended, without reaping it: until it is
// reaped its pid, which is also its group's id, names no other process.
// False when the deadline passed first. pidfd (-1 when none could be opened)
// tells the end without SIGCHLD; without it the child is polled with growing
// pauses. A child the system reaped (SIGCHLD ignored) counts as ended.
bool waitForEnd(pid_t pid, int pidfd, const WaitDeadline& deadline);
// waitForEnd, then reaps the child. status is the wait status, or -1 when
// the system reaped the child (SIGCHLD ignored).
bool waitForExit(pid_t pid, int pidfd, const WaitDeadline& deadline, int& status);

// The process groups of programs that were started in their own group and
// have not ended yet, so that stopping the daemon leaves none of them behind.
namespace RunningChildren {
// Called by whoever waits for the child, once it has ended (or been killed).
void forget(pid_t group);
// For a child that was killed but did not end within the wait for it (stuck
// in the kernel): it is reaped once it has ended, at a later start or
// forget, so it does not stay a zombie.
void reapLater(pid_t pid);
// Children handed to reapLater that have not been reaped yet.
std::size_t awaitingReap();
// Sends signal to every group still known and forgets them all. For the stop
// path of a program: from then on spawnProgram refuses (ECANCELED), so no
// program started later outlives it.
void killAll(int signal);
std::size_t count();
}  // namespace RunningChildren

#endif
