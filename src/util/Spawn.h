#ifndef KELVO_UTIL_SPAWN_H
#define KELVO_UTIL_SPAWN_H

#include <sys/types.h>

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
};

// Starts exactly argv[0] (no search of PATH) with argv, the descriptors of
// the plan, every descriptor from 3 up closed, all signals at their defaults
// and none blocked. Returns the child's pid, or -1 with startErrno set to the
// reason (a program that cannot be executed included).
pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnPlan& plan, int& startErrno);

// The process groups of programs that were started in their own group and
// have not ended yet, so that stopping the daemon leaves none of them behind.
namespace RunningChildren {
// Called by whoever waits for the child, once it has ended (or been killed).
void forget(pid_t group);
// Sends signal to every group still known and forgets them all. For the stop
// path of a program: from then on spawnProgram refuses (ECANCELED), so no
// program started later outlives it.
void killAll(int signal);
std::size_t count();
}  // namespace RunningChildren

#endif
