/*
 * Runs a program to its end and collects what it writes. runProgram() finds the executable with
 * findProgram(), forks, and reads both output pipes in one poll loop, so that neither can fill up
 * and block the child. It then reaps the child and turns the wait status into a number with
 * exitCodeOf(). One deadline covers both reading and waiting, and a child that passes it is
 * killed.
 */
#include "support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/FdHandle.h"

namespace testsupport {

std::string findProgram(const std::string& name) {
    if (name.empty()) return "";
    // A name with a slash is a path and is not searched for in PATH, as in a shell.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv && *pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last element count as the current directory: for "/bin:" the second
    // round starts at 5, the string's length, and tries "./name".
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string dir = path.substr(start, colon - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = colon + 1;
    }
    return "";
}

int exitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // A program killed by SIGKILL gives 137, the same number as one that exits with 137 itself.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& workDir, const std::string& stdoutFile, int stdinFd) {
    ProgramResult result;
    if (argv.empty()) {
        result.err = "no program given";
        return result;
    }
    std::string exe = findProgram(argv[0]);
    if (exe.empty()) {
        result.err = argv[0] + ": not found";
        return result;
    }
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    FdHandle devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The file is neither created nor truncated: it must exist, and old content beyond the new
    // output stays.
    FdHandle outFile(stdoutFile.empty() ? -1 : ::open(stdoutFile.c_str(), O_WRONLY | O_CLOEXEC));
    const bool outputsReady = devNull && (stdoutFile.empty() || outFile) && ::pipe2(outPipe, O_CLOEXEC) == 0;
    // The handles own the first pipe from here on, so its ends are closed if the second pipe
    // cannot be made.
    FdHandle outRead(outPipe[0]), outWrite(outPipe[1]);
    if (!outputsReady || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.err = std::string("setting up the outputs: ") + std::strerror(errno);
        return result;
    }
    FdHandle errRead(errPipe[0]), errWrite(errPipe[1]);
    pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so only 0, 1 and 2 survive exec.
        ::dup2(stdinFd >= 0 ? stdinFd : devNull.get(), 0);
        ::dup2(outFile ? outFile.get() : outWrite.get(), 1);
        ::dup2(errWrite.get(), 2);
        // Leaves without a message; the check for a silent 127 at the end turns this into "not
        // started".
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(127);
        ::execv(exe.c_str(), args.data());
        ::_exit(127);
    }
    // Only the child may hold the write ends, or the end of its output never shows.
    devNull.reset();
    outFile.reset();
    outWrite.reset();
    errWrite.reset();
    if (pid < 0) {
        result.err = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    result.started = true;

    auto deadline = std::chrono::steady_clock::now() + timeout;
    // With a stdoutFile nobody writes to the output pipe, so it ends early and result.out stays
    // empty.
    FdHandle fds[2] = {std::move(outRead), std::move(errRead)};
    std::string* sinks[2] = {&result.out, &result.err};
    char buf[65536];
    // The loop ends when both pipes are closed by every holder, so a background process that
    // inherited one keeps it going until the deadline.
    while (fds[0] || fds[1]) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p[2];
        nfds_t n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (!fds[i]) continue;
            p[n] = {fds[i].get(), POLLIN, 0};
            // Maps the poll slot back to its stream: once standard output is closed, slot 0 holds
            // standard error and which[0] is 1.
            which[n++] = i;
        }
        // The cap of 1000 ms keeps the value within int; a wait that ends early only makes the
        // loop compute the remaining time again.
        int ready = ::poll(p, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (nfds_t k = 0; k < n && ready > 0; ++k) {
            // POLLHUP can come while data is still in the pipe, so the pipe is closed only when
            // read() returns 0 or fails.
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::read(p[k].fd, buf, sizeof(buf));
            if (got > 0)
                sinks[which[k]]->append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                fds[which[k]].reset();
        }
    }
    fds[0].reset();
    fds[1].reset();
    int status = 0;
    // A child that closed its outputs may still run: wait for it only until
    // the deadline, then kill it.
    for (;;) {
        // After a kill the wait may block, since SIGKILL cannot be ignored; before that it only
        // polls, every 5 ms.
        pid_t done = ::waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                ::kill(pid, SIGKILL);
            } else {
                ::usleep(5000);
            }
        }
    }
    result.exitCode = exitCodeOf(status);
    // A shell that cannot find a command also exits with 127, but it normally writes a message to
    // standard error and so still counts as started.
    if (result.exitCode == 127 && result.out.empty() && result.err.empty()) result.started = false;
    return result;
}

}  // namespace testsupport
