#ifndef KELVO_TESTS_FAULTS_PROCESSPROBES_H
#define KELVO_TESTS_FAULTS_PROCESSPROBES_H

#include <sys/types.h>

#include <set>

namespace faults {

// Resident memory of a process in KiB (VmRSS), 0 when unknown.
long residentKiB(pid_t pid);

// Whether one of the process's threads sleeps in a send system call, waiting
// in the kernel (for room in a socket's send buffer): a send is blocked.
bool blockedInSend(pid_t pid);

// The inodes of the sockets the process holds now. A connect attempt opens a
// fresh socket, so new inodes count the attempts.
std::set<unsigned long> socketInodes(pid_t pid);

}  // namespace faults

#endif
