#ifndef KELVO_TESTS_SUPPORT_PROCESSPROBE_H
#define KELVO_TESTS_SUPPORT_PROCESSPROBE_H

// What a test needs to see leaks: the live children of a process and the
// descriptors this process holds, read from /proc; and whether a process
// waits for input.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

struct ChildInfo {
    pid_t pid = 0;
    std::string comm;  // the kernel's short name of the program
    bool zombie = false;  // ended, not reaped yet
};

// Children of parent that have not been reaped (zombies included, marked by
// their comm staying readable; a reaped child is gone from /proc).
std::vector<ChildInfo> childrenOf(pid_t parent);
// The children of parent that run a program whose short name starts with
// commPrefix (the kernel cuts it to 15 bytes), and how many they are.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& commPrefix);
std::size_t countChildren(pid_t parent, const std::string& commPrefix);
// The children of parent that have ended and are not reaped yet.
std::vector<pid_t> zombieChildren(pid_t parent);
// Whether a process that need not be our child (a detached daemon, a
// command a proxy left) has ended: it is gone or a zombie.
bool processGone(pid_t pid);
// Descriptors open in this process now.
std::size_t openDescriptorCount();
// Whether the process sleeps in a read of its standard input: a proxy script
// that has written its whole answer and waits for the next request.
bool waitsOnStandardInput(pid_t pid);

}  // namespace testsupport

#endif
