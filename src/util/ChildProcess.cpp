#include "util/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "util/Spawn.h"
#include "util/WriteAll.h"

namespace {

constexpr std::size_t READ_CHUNK = 65536;
constexpr std::chrono::seconds KILL_GRACE{2};
// A process closes its files a moment before it is seen to have ended: how
// long the end of its output waits for that, to tell how it ended.
constexpr std::chrono::milliseconds END_STATUS_WAIT{200};

// Writes with SIGPIPE blocked in this thread, and takes back a SIGPIPE that
// the write raised, so a child that has gone is an error, not a signal that
// ends a process that did not ignore it.
bool writeWithoutSigpipe(int fd, std::string_view bytes) {
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    bool ok = writeAll(fd, bytes);
    const int savedErrno = errno;
    if (!ok && savedErrno == EPIPE && !wasPending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = savedErrno;
    return ok;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, ErrorOutput errorOutput,
                                                  int& startErrno, bool* pipesFailed) {
    if (pipesFailed != nullptr) *pipesFailed = false;
    int requestPipe[2], replyPipe[2];
    if (pipe2(requestPipe, O_CLOEXEC) != 0) {
        startErrno = errno;
        if (pipesFailed != nullptr) *pipesFailed = true;
        return nullptr;
    }
    FdHandle requestRead(requestPipe[0]), requestWrite(requestPipe[1]);
    if (pipe2(replyPipe, O_CLOEXEC) != 0) {
        startErrno = errno;
        if (pipesFailed != nullptr) *pipesFailed = true;
        return nullptr;
    }
    FdHandle replyRead(replyPipe[0]), replyWrite(replyPipe[1]);

    SpawnPlan plan;
    plan.in = StdioPlan::from(requestRead.get());
    plan.out = StdioPlan::from(replyWrite.get());
    plan.err = errorOutput == ErrorOutput::Join ? StdioPlan::from(replyWrite.get()) : StdioPlan::inherit();
    plan.ownGroup = true;
    pid_t pid = spawnProgram(argv, plan, startErrno);
    if (pid <= 0) return nullptr;
    FdHandle pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const ChildReaper::Ticket reaping = ChildReaper::watch(pid, pidfd.get());
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(pid, std::move(requestWrite), std::move(replyRead), std::move(pidfd), reaping));
}

ChildProcess::ChildProcess(pid_t pid, FdHandle toChildFd, FdHandle fromChildFd, FdHandle pidFd,
                           ChildReaper::Ticket reapingTicket)
    : childPid(pid),
      toChild(std::move(toChildFd)),
      fromChild(std::move(fromChildFd)),
      pidfd(std::move(pidFd)),
      reaping(reapingTicket) {}

ChildProcess::~ChildProcess() { close(); }

ChildProcess::WriteResult ChildProcess::writeLine(std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) return WriteResult::Refused;
    std::string framed;
    framed.reserve(line.size() + 1);
    framed.append(line).push_back('\n');
    return writeRaw(framed) ? WriteResult::Ok : WriteResult::Failed;
}

bool ChildProcess::writeRaw(std::string_view bytes) {
    if (!toChild) {
        errno = EPIPE;
        return false;
    }
    return writeWithoutSigpipe(toChild.get(), bytes);
}

ChildProcess::ReadResult ChildProcess::readLine(std::string& line, Clock::time_point deadline, std::size_t maxLine) {
    std::size_t searched = 0;
    for (;;) {
        std::size_t newline = pending.find('\n', searched);
        if (newline != std::string::npos) {
            if (newline > maxLine) return ReadResult::TooLong;
            line.assign(pending, 0, newline);
            pending.erase(0, newline + 1);
            lastLineFed = true;
            return ReadResult::Line;
        }
        if (pending.size() > maxLine) return ReadResult::TooLong;
        searched = pending.size();
        if (sawEnd || !fromChild) {
            if (pending.empty()) return ReadResult::End;
            line.swap(pending);
            pending.clear();
            lastLineFed = false;
            return ReadResult::Line;
        }
        ReadResult failure;
        if (!readMore(deadline, failure)) return failure;
    }
}

bool ChildProcess::readMore(Clock::time_point deadline, ReadResult& result) {
    for (;;) {
        // The child's end, told by its pidfd, ends its output too: a process
        // it left behind may hold the pipe open for good.
        struct pollfd p[2] = {{fromChild.get(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
        int ready = poll(p, pidfd ? 2 : 1, WaitDeadline{true, deadline}.pollMs());
        if (ready < 0) {
            if (errno == EINTR) continue;
            result = ReadResult::Failed;
            return false;
        }
        if (ready == 0) {
            if (Clock::now() < deadline) continue;  // poll's cap, not the deadline
            result = ReadResult::TimedOut;
            return false;
        }
        if (p[0].revents == 0) {
            // Only the pidfd: the child has ended. What it wrote is in the
            // pipe by now; the pipe is looked at once more, as the child may
            // have written after the poll looked at it and before it ended.
            struct pollfd pipeOnly = {fromChild.get(), POLLIN, 0};
            int waiting;
            while ((waiting = poll(&pipeOnly, 1, 0)) < 0 && errno == EINTR) {
            }
            if (waiting < 0) {
                result = ReadResult::Failed;
                return false;
            }
            if (waiting == 0) {
                sawEnd = true;
                return true;
            }
        }
        const std::size_t before = pending.size();
        pending.resize(before + READ_CHUNK);
        const ssize_t n = read(fromChild.get(), &pending[before], READ_CHUNK);
        pending.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            result = ReadResult::Failed;
            return false;
        }
        if (n == 0) sawEnd = true;
        return true;
    }
}

std::string ChildProcess::takeUnread(bool wholeLinesOnly) {
    ReadResult ignored;
    // Bounded: each round reads what is there now or sees the end, and a
    // child cannot outwrite a zero wait forever on a loaded machine either.
    for (int round = 0; round < 64 && fromChild && !sawEnd; ++round) {
        const std::size_t before = pending.size();
        if (!readMore(Clock::now(), ignored) || pending.size() == before) break;
    }
    std::size_t take = pending.size();
    if (wholeLinesOnly && !sawEnd) {
        const std::size_t lastFeed = pending.rfind('\n');
        take = lastFeed == std::string::npos ? 0 : lastFeed + 1;
    }
    std::string unread;
    if (take == pending.size()) {
        unread.swap(pending);  // a flood's buffer is not kept
    } else {
        unread.assign(pending, 0, take);
        pending.erase(0, take);
    }
    return unread;
}

int ChildProcess::endStatus() {
    if (endLooked || !pidfd || closed) return endedWith;
    // Not ended yet: looked at again next time.
    if (!waitForEnd(childPid, pidfd.get(), WaitDeadline::after(END_STATUS_WAIT))) return endedWith;
    endLooked = true;
    // Without reaping it (the reaper does); through the pidfd, never a pid
    // that may name another process by now.
    siginfo_t info{};
    int waited;
    while ((waited = waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOWAIT | WNOHANG)) < 0 &&
           errno == EINTR) {
    }
    if (waited == 0 && info.si_pid != 0) {
        if (info.si_code == CLD_EXITED) {
            endedWith = (info.si_status & 0xff) << 8;
        } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
            endedWith = info.si_status & 0x7f;
        }
    } else if (waited < 0 && errno == ECHILD) {
        endedWith = ChildReaper::endStatus(reaping);  // the reaper took it first
    }
    return endedWith;
}

std::string ChildProcess::describeEnd(int status) {
    if (status < 0) return "an end whose status is not known";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + (name != nullptr ? name : "unknown") + ")";
    }
    return "an end whose status is not known";
}

bool ChildProcess::signal(int sig) {
    if (!pidfd || closed || exited()) return false;
    return syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) == 0;
}

bool ChildProcess::exited() const {
    for (;;) {
        struct pollfd p = {pidfd.get(), POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return true;
    }
}

void ChildProcess::close() {
    if (closed) return;
    toChild.reset();
    fromChild.reset();
    if (ChildReaper::unwatch(reaping)) {
        // It ended and the reaper killed its group and reaped it: its pid may
        // name another process by now.
        pidfd.reset();
        closed = true;
        return;
    }
    // Its request pipe has ended: it may end by itself within the grace.
    // Then its group is killed in every case, so a command it started that
    // hangs dies too, also after the child itself crashed. The kill comes
    // before the reap: until then the child's pid, the group's id, cannot
    // name another process.
    waitForEnd(childPid, pidfd.get(), WaitDeadline::after(CLOSE_GRACE));
    ::kill(-childPid, SIGKILL);
    // In case it left its group: through the pidfd, which names this child
    // even where SIGCHLD is ignored and the system has reaped it already;
    // by its pid only without one (then it is not reaped before the kill).
    if (!signal(SIGKILL) && !pidfd) ::kill(childPid, SIGKILL);
    int status;
    if (!waitForExit(childPid, pidfd.get(), WaitDeadline::after(KILL_GRACE), status))
        RunningChildren::reapLater(childPid);
    RunningChildren::forget(childPid);
    pidfd.reset();
    closed = true;
}
