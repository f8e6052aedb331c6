#include "sensors/linux/CommandRunner.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll(); never negative.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    if (left.count() > 1000000) return 1000000;
    return static_cast<int>(left.count()) + 1;  // round up so we do not wake early
}

void sleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// True once the child is gone: reaped here, or already reaped by the kernel
// because SIGCHLD is ignored (ECHILD).
bool childGone(pid_t pid, int options) {
    for (;;) {
        pid_t r = waitpid(pid, nullptr, options);
        if (r == pid) return true;
        if (r == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ECHILD
    }
}

pid_t spawnWithStdout(const std::vector<std::string>& argv, int outFd) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    pid_t pid = -1;
    // The daemon ignores SIGCHLD and SIGPIPE; a tool gets the usual defaults.
    // Descriptors from 3 up are closed even if someone forgot close-on-exec.
    // Its own process group lets a time-out kill whatever it started.
    if (posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
        posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
        posix_spawnattr_setpgroup(&attr, 0) == 0 &&
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP) == 0) {
        if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

CommandRunner::CommandRunner(std::chrono::milliseconds limit, std::size_t maxOut)
    : timeLimit(limit), maxOutput(maxOut) {}

CommandRunner::Status CommandRunner::run(const std::vector<std::string>& argv, std::string& output) const {
    output.clear();
    if (argv.empty() || argv[0].empty()) return Status::StartFailed;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Status::StartFailed;
    pid_t pid = spawnWithStdout(argv, fds[1]);
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return Status::StartFailed;
    }

    const bool limited = timeLimit.count() > 0;
    const Clock::time_point deadline = Clock::now() + timeLimit;
    bool timedOut = false;
    char buf[4096];
    for (;;) {
        struct pollfd pfd = {fds[0], POLLIN, 0};
        int ready = poll(&pfd, 1, limited ? msLeft(deadline) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            timedOut = true;
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        std::size_t room = maxOutput - output.size();
        output.append(buf, static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
        if (output.size() >= maxOutput) break;
    }
    close(fds[0]);

    if (!timedOut) {
        if (!limited) {
            childGone(pid, 0);
            return Status::Ok;
        }
        // The output is closed; give the child until the deadline to exit.
        long pauseMs = 1;
        while (!childGone(pid, WNOHANG)) {
            if (Clock::now() >= deadline) {
                timedOut = true;
                break;
            }
            sleepMs(pauseMs);
            if (pauseMs < 50) pauseMs *= 2;
        }
        if (!timedOut) return Status::Ok;
    }
    // The child leads its own process group, so helpers it started die too.
    kill(-pid, SIGKILL);
    // A child stuck in the kernel may not die at once; do not wait for it forever.
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(2);
    while (!childGone(pid, WNOHANG) && Clock::now() < giveUp) sleepMs(5);
    return Status::TimedOut;
}
