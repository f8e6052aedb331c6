#include "util/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "util/Spawn.h"

namespace {

using Clock = std::chrono::steady_clock;
using Status = CommandRunner::Status;

// A killed program normally ends at once; never wait longer than this.
constexpr std::chrono::seconds KILL_GRACE{2};

// A point in time to give up at, or none (wait without end).
struct Deadline {
    bool limited;
    Clock::time_point at;

    static Deadline after(std::chrono::milliseconds span) {
        return {span.count() > 0, Clock::now() + span};
    }
    bool passed() const { return limited && Clock::now() >= at; }
    // Milliseconds left for poll(): -1 without a limit, never negative otherwise.
    int pollMs() const {
        if (!limited) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        if (left <= 0) return 0;
        return left > 1000000 ? 1000000 : static_cast<int>(left) + 1;  // round up so we do not wake early
    }
};

void sleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

// A descriptor (always close-on-exec) that becomes readable when the process
// ends; -1 when the process is gone already or the kernel lacks the call.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// True once the child is gone: reaped here (status set), or already reaped
// by the system because SIGCHLD is ignored (ECHILD; status -1).
bool reaped(pid_t pid, int options, int& status) {
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, options);
        if (r == pid) {
            status = st;
            return true;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        status = -1;
        return true;
    }
}

// Waits until the child has ended and reaps it; false when the deadline
// passed first.
bool waitForEnd(pid_t pid, int pidfd, const Deadline& deadline, int& status) {
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        int ready;
        // One poll waits at most pollMs()'s cap: wait again until the deadline really passed.
        while (((ready = poll(&p, 1, deadline.pollMs())) < 0 && errno == EINTR) ||
               (ready == 0 && !deadline.passed())) {
        }
        if (ready >= 0) return reaped(pid, WNOHANG, status);
    }
    if (!deadline.limited) return reaped(pid, 0, status);
    long pauseMs = 1;
    while (!reaped(pid, WNOHANG, status)) {
        if (deadline.passed()) return false;
        sleepMs(pauseMs);
        if (pauseMs < 50) pauseMs *= 2;
    }
    return true;
}

// Reads the program's output until it is closed, the deadline passes or (when
// collected into output) it overflows; closes fd.
Status collect(int fd, const Deadline& deadline, const CommandRunner::Options& options, std::string* output,
               const CommandRunner::OutputSink* sink) {
    Status result = Status::Ok;
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, deadline.pollMs());
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (!deadline.passed()) continue;  // woken by pollMs()'s cap, not by the deadline
            result = Status::TimedOut;
            break;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) break;
        const std::size_t got = static_cast<std::size_t>(n);
        if (sink != nullptr) {
            (*sink)(std::string_view(buf, got));
            continue;
        }
        const std::size_t room = options.maxOutput - output->size();
        output->append(buf, got < room ? got : room);
        if (got > room) {
            if (options.overflow == CommandRunner::Overflow::Fail) result = Status::TooLong;
            break;
        }
    }
    close(fd);
    return result;
}

}  // namespace

CommandRunner::CommandRunner(std::chrono::milliseconds timeLimit, std::size_t maxOutput)
    : options{timeLimit, maxOutput, Output::Stdout, Overflow::Cut} {}

CommandRunner::CommandRunner(const Options& opts) : options(opts) {}

CommandRunner::Status CommandRunner::run(const std::vector<std::string>& argv, std::string& output,
                                         int* waitStatus, int* startErrno) const {
    output.clear();
    return runWith(argv, &output, nullptr, waitStatus, startErrno);
}

CommandRunner::Status CommandRunner::runForwarding(const std::vector<std::string>& argv, const OutputSink& sink,
                                                   int* waitStatus, int* startErrno) const {
    return runWith(argv, nullptr, &sink, waitStatus, startErrno);
}

CommandRunner::Status CommandRunner::runWith(const std::vector<std::string>& argv, std::string* output,
                                             const OutputSink* sink, int* waitStatus, int* startErrno) const {
    int status = -1;
    if (waitStatus != nullptr) *waitStatus = -1;
    if (startErrno != nullptr) *startErrno = 0;

    const bool capture = sink != nullptr || options.output != Output::Inherited;
    int fds[2] = {-1, -1};
    if (capture && pipe2(fds, O_CLOEXEC) != 0) {
        if (startErrno != nullptr) *startErrno = errno;
        return Status::StartFailed;
    }
    SpawnPlan plan;
    plan.ownGroup = options.ownGroup;
    if (capture) {
        plan.out = StdioPlan::from(fds[1]);
        if (options.output == Output::StdoutAndStderr) plan.err = StdioPlan::from(fds[1]);
    }
    int spawnErrno = 0;
    pid_t pid = spawnProgram(argv, plan, spawnErrno);
    if (capture) close(fds[1]);
    if (pid <= 0) {
        if (capture) close(fds[0]);
        if (startErrno != nullptr) *startErrno = spawnErrno;
        return Status::StartFailed;
    }
    // Tells when the program has ended without depending on SIGCHLD.
    int pidfd = openPidfd(pid);
    const Deadline deadline = Deadline::after(options.timeLimit);

    Status result = capture ? collect(fds[0], deadline, options, output, sink) : Status::Ok;
    // The output is closed; give the program until the deadline to exit.
    if (result == Status::Ok && !waitForEnd(pid, pidfd, deadline, status)) result = Status::TimedOut;
    if (result != Status::Ok) {
        // The program leads its own group, so helpers it started die too.
        kill(options.ownGroup ? -pid : pid, SIGKILL);
        // A program stuck in the kernel may not die at once; do not wait forever.
        waitForEnd(pid, pidfd, Deadline::after(KILL_GRACE), status);
    }
    if (options.ownGroup) RunningChildren::forget(pid);
    if (pidfd >= 0) close(pidfd);
    if (waitStatus != nullptr) *waitStatus = status;
    return result;
}
