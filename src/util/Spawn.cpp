#include "util/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>

extern char** environ;

namespace {

// Never destroyed: a thread may still run a program while the process exits.
std::mutex& groupsMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::vector<pid_t>& groups() {
    static std::vector<pid_t>* list = new std::vector<pid_t>;
    return *list;
}
// Set by killAll: the daemon is stopping, and a program started after the
// kill would outlive it.
bool stopping = false;

bool addStdio(posix_spawn_file_actions_t& actions, const StdioPlan& plan, int target) {
    switch (plan.kind) {
        case StdioPlan::Kind::Inherit:
            return true;
        case StdioPlan::Kind::DevNull:
            return posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                    target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) == 0;
        case StdioPlan::Kind::Fd:
            return plan.fd >= 0 && posix_spawn_file_actions_adddup2(&actions, plan.fd, target) == 0;
    }
    return false;
}

void sleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// Killed children that had not ended when their wait gave up.
std::vector<pid_t>& unreaped() {
    static std::vector<pid_t>* list = new std::vector<pid_t>;
    return *list;
}

// Reaps the child: status is its wait status, or -1 when the system reaped
// it already because SIGCHLD is ignored (ECHILD). Only for a child that has
// ended: the wait does not return before.
void reap(pid_t pid, int& status) {
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    status = r == pid ? st : -1;
}

// True once the child has ended (a zombie, left for reap), or the system
// reaped it. With block the call waits for that.
bool ended(pid_t pid, bool block) {
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
            return info.si_pid == pid;
        if (errno != EINTR) return true;
    }
}

// Under groupsMutex.
void reapEnded() {
    auto& list = unreaped();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](pid_t pid) {
                                  int st;
                                  return waitpid(pid, &st, WNOHANG) != 0;
                              }),
               list.end());
}

}  // namespace

int WaitDeadline::pollMs() const {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;  // round up so we do not wake early
}

bool waitForEnd(pid_t pid, int pidfd, const WaitDeadline& deadline) {
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        int ready;
        // One poll waits at most pollMs()'s cap: wait again until the deadline really passed.
        while (((ready = poll(&p, 1, deadline.pollMs())) < 0 && errno == EINTR) ||
               (ready == 0 && !deadline.passed())) {
        }
        if (ready == 0) return ended(pid, false);  // the deadline passed
        // Ready, but the end may not be reapable yet: keep asking until the deadline.
        if (ready > 0 && ended(pid, false)) return true;
    }
    if (!deadline.limited) return ended(pid, true);
    long pauseMs = 1;
    while (!ended(pid, false)) {
        if (deadline.passed()) return false;
        sleepMs(pauseMs);
        if (pauseMs < 50) pauseMs *= 2;
    }
    return true;
}

bool waitForExit(pid_t pid, int pidfd, const WaitDeadline& deadline, int& status) {
    if (!waitForEnd(pid, pidfd, deadline)) return false;
    reap(pid, status);
    return true;
}

pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnPlan& plan, int& startErrno) {
    startErrno = 0;
    const std::string& program = !plan.program.empty() || argv.empty() ? plan.program : argv[0];
    if (argv.empty() || program.empty()) {
        startErrno = ENOENT;
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if ((startErrno = posix_spawn_file_actions_init(&actions)) != 0) return -1;
    if ((startErrno = posix_spawnattr_init(&attr)) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (plan.ownGroup ? POSIX_SPAWN_SETPGROUP : 0);
    // The daemon ignores SIGPIPE and blocks others; a program gets the usual
    // defaults. Descriptors from 3 up are closed even if someone
    // forgot close-on-exec.
    bool ready = addStdio(actions, plan.in, STDIN_FILENO) && addStdio(actions, plan.out, STDOUT_FILENO) &&
                 addStdio(actions, plan.err, STDERR_FILENO) &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
                 posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                 posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setflags(&attr, flags) == 0;
    pid_t pid = -1;
    if (!ready) {
        startErrno = errno != 0 ? errno : EINVAL;
    } else {
        std::lock_guard<std::mutex> lock(groupsMutex());
        reapEnded();
        startErrno = stopping ? ECANCELED : posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
        if (startErrno != 0) {
            pid = -1;
        } else if (plan.ownGroup) {
            groups().push_back(pid);
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

namespace RunningChildren {

void forget(pid_t group) {
    std::lock_guard<std::mutex> lock(groupsMutex());
    auto& list = groups();
    list.erase(std::remove(list.begin(), list.end(), group), list.end());
    reapEnded();
}

void reapLater(pid_t pid) {
    std::lock_guard<std::mutex> lock(groupsMutex());
    unreaped().push_back(pid);
}

std::size_t awaitingReap() {
    std::lock_guard<std::mutex> lock(groupsMutex());
    reapEnded();
    return unreaped().size();
}

void killAll(int signal) {
    std::lock_guard<std::mutex> lock(groupsMutex());
    for (pid_t group : groups()) ::kill(-group, signal);
    groups().clear();
    stopping = true;
}

std::size_t count() {
    std::lock_guard<std::mutex> lock(groupsMutex());
    return groups().size();
}

}  // namespace RunningChildren
