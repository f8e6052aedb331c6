#include "util/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "util/FdHandle.h"
#include "util/Spawn.h"

namespace {

using Status = CommandRunner::Status;

// A killed program normally ends at once; never wait longer than this.
constexpr std::chrono::seconds KILL_GRACE{2};

using Deadline = WaitDeadline;

// A descriptor (always close-on-exec) that becomes readable when the process
// ends; empty when the process is gone already or the kernel lacks the call.
FdHandle openPidfd(pid_t pid) { return FdHandle(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))); }

// Reads the program's output until it is closed, the deadline passes or (when
// collected into output) it overflows; closes the pipe on return, so a program
// still writing gets SIGPIPE rather than blocking.
Status collect(FdHandle pipe, const Deadline& deadline, const CommandRunner::Options& options, std::string* output,
               const CommandRunner::OutputSink* sink) {
    Status result = Status::Ok;
    char buf[4096];
    // No events asked: a pipe whose reader has gone reports POLLERR, a socket POLLHUP.
    struct pollfd p[2] = {{pipe.get(), POLLIN, 0}, {options.passedOnTo, 0, 0}};
    for (;;) {
        int ready = poll(p, 2, deadline.pollMs());
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (!deadline.passed()) continue;  // woken by pollMs()'s cap, not by the deadline
            result = Status::TimedOut;
            break;
        }
        if (p[1].revents & (POLLERR | POLLHUP)) {
            result = Status::Abandoned;
            break;
        }
        if (p[1].revents & POLLNVAL) p[1].fd = -1;  // not a descriptor: nothing to watch
        if (p[0].revents == 0) continue;
        ssize_t n = read(pipe.get(), buf, sizeof buf);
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
    return result;
}

}  // namespace

CommandRunner::CommandRunner(std::chrono::milliseconds timeLimit, std::size_t maxOutput)
    : options{timeLimit, maxOutput, Output::Stdout, Overflow::Cut} {}

CommandRunner::CommandRunner(const Options& opts) : options(opts) {}

CommandRunner::Status CommandRunner::run(const std::vector<std::string>& argv, std::string& output,
                                         int* waitStatus, int* startErrno) const {
    output.clear();
    return runWith(std::string(), argv, &output, nullptr, waitStatus, startErrno);
}

CommandRunner::Status CommandRunner::runForwarding(const std::vector<std::string>& argv, const OutputSink& sink,
                                                   int* waitStatus, int* startErrno) const {
    return runWith(std::string(), argv, nullptr, &sink, waitStatus, startErrno);
}

CommandRunner::Status CommandRunner::runForwarding(const std::string& program, const std::vector<std::string>& argv,
                                                   const OutputSink& sink, int* waitStatus, int* startErrno,
                                                   bool* pipeFailed) const {
    return runWith(program, argv, nullptr, &sink, waitStatus, startErrno, pipeFailed);
}

CommandRunner::Status CommandRunner::runWith(const std::string& program, const std::vector<std::string>& argv,
                                             std::string* output, const OutputSink* sink, int* waitStatus,
                                             int* startErrno, bool* pipeFailed) const {
    int status = -1;
    if (waitStatus != nullptr) *waitStatus = -1;
    if (startErrno != nullptr) *startErrno = 0;
    if (pipeFailed != nullptr) *pipeFailed = false;

    const bool capture = sink != nullptr || options.output != Output::Inherited;
    FdHandle readEnd, writeEnd;
    if (capture) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            if (startErrno != nullptr) *startErrno = errno;
            if (pipeFailed != nullptr) *pipeFailed = true;
            return Status::StartFailed;
        }
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
    }
    SpawnPlan plan;
    plan.ownGroup = options.ownGroup;
    plan.program = program;
    if (capture) {
        plan.out = StdioPlan::from(writeEnd.get());
        if (options.output == Output::StdoutAndStderr) plan.err = StdioPlan::from(writeEnd.get());
    }
    int spawnErrno = 0;
    pid_t pid = spawnProgram(argv, plan, spawnErrno);
    // Only the program may hold the write end, or the end of its output never shows.
    writeEnd.reset();
    if (pid <= 0) {
        if (startErrno != nullptr) *startErrno = spawnErrno;
        return Status::StartFailed;
    }
    // Tells when the program has ended without depending on SIGCHLD.
    const FdHandle pidfd = openPidfd(pid);
    const Deadline deadline = Deadline::after(options.timeLimit);

    Status result = capture ? collect(std::move(readEnd), deadline, options, output, sink) : Status::Ok;
    // The output is closed; give the program until the deadline to exit.
    if (result == Status::Ok && !waitForExit(pid, pidfd.get(), deadline, status)) result = Status::TimedOut;
    if (result != Status::Ok) {
        // The program leads its own group, so helpers it started die too.
        kill(options.ownGroup ? -pid : pid, SIGKILL);
        // A program stuck in the kernel may not die at once; do not wait
        // forever, nor leave it a zombie once it ends.
        if (!waitForExit(pid, pidfd.get(), Deadline::after(KILL_GRACE), status)) RunningChildren::reapLater(pid);
    }
    if (options.ownGroup) RunningChildren::forget(pid);
    if (waitStatus != nullptr) *waitStatus = status;
    return result;
}

int CommandRunner::endingSignal(int waitStatus) {
    return waitStatus != -1 && WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
}
