#ifndef KELVO_TESTS_FAULTS_FAULTDAEMON_H
#define KELVO_TESTS_FAULTS_FAULTDAEMON_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace faults {

// quorind as a child process, in the foreground, its standard output and
// error in files of its working directory. Files can be bind-mounted over
// kernel statistics files in a private mount namespace of the daemon (so a
// test controls how much the sensors report). Killed at the end if still running.
class FaultDaemon {
public:
    using Mounts = std::vector<std::pair<std::string, std::string>>;  // source, target

    FaultDaemon() = default;
    ~FaultDaemon();
    FaultDaemon(const FaultDaemon&) = delete;
    FaultDaemon& operator=(const FaultDaemon&) = delete;

    // False with a reason when the daemon did not get to run; isolationRefused
    // then tells that the namespace or a mount was refused (no privilege).
    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               const Mounts& mounts, std::string& reason);
    pid_t pid() const { return child; }
    void signal(int sig) const;
    // Exit code (128 + signal number when killed by one), or -1 when it did
    // not end within the time.
    int waitExit(std::chrono::milliseconds timeout);
    // Resident memory in KiB (VmRSS), 0 when unknown.
    long residentKiB() const;
    // Whether one of its threads sleeps in a send system call, waiting in
    // the kernel (for room in a socket's send buffer): a send is blocked.
    bool blockedInSend() const;

    bool isolationRefused = false;

private:
    pid_t child = -1;
    bool reaped = false;
};

// Polls cond every 20 ms until it holds or the time is up.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

}  // namespace faults

#endif
