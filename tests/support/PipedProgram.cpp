/*
 * Starts a program with pipes on its standard input and output and talks to it under time limits.
 * start() must succeed before the other calls; it leaves the parent's pipe ends in toChild and
 * fromChild. Reading goes through readSome, whose result tells the loops whether to go on. Each
 * timed call fixes its deadline once, so its repeated waits share one limit.
 */
#include "support/PipedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "support/Subprocess.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    // Kept at 0 or above because poll takes a negative timeout as no limit.
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads what is there: 1 data, 0 end of file or error, -1 nothing before the deadline.
int readSome(int fd, std::string& into, Clock::time_point deadline) {
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, msLeft(deadline));
    // An interrupted call counts as progress, so the caller loops and polls again with the time
    // left.
    if (ready < 0 && errno == EINTR) return 1;
    if (ready <= 0) return ready == 0 ? -1 : 0;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return 1;
    if (n <= 0) return 0;
    into.append(buf, static_cast<size_t>(n));
    return 1;
}

}  // namespace

bool readUntil(int fd, std::string& into, const std::function<bool(const std::string&)>& pred, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!pred(into))
        if (readSome(fd, into, deadline) != 1) break;
    return pred(into);
}

bool readToEnd(int fd, std::string& into, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int got = readSome(fd, into, deadline);
        if (got != 1) return got == 0;
    }
}

PipedProgram::~PipedProgram() {
    toChild.reset();
    fromChild.reset();
    // Comes before waitpid, which could otherwise block on a program that keeps running after its
    // input is closed.
    if (group > 0) ::kill(-group, SIGKILL);
    if (child > 0) ::waitpid(child, nullptr, 0);
}

bool PipedProgram::start(const std::vector<std::string>& argv) {
    int in[2], out[2];
    // dup2 clears close-on-exec on the copies at 0 and 1, and the original pipe ends close at
    // exec. A program that kept the write end of its own input would never see end of file.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    FdHandle childInput(in[0]), input(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    FdHandle output(out[0]), childOutput(out[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(childInput.get(), 0);
        ::dup2(childOutput.get(), 1);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    toChild = std::move(input);
    fromChild = std::move(output);
    if (child < 0) return false;
    group = child;
    ::setpgid(child, child);  // also from here, so a kill right away finds the group
    return true;
}

bool PipedProgram::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe may take only part of the bytes, so the loop sends the rest. Output is not read
        // meanwhile: a program stuck on a full output pipe can block this call too.
        ssize_t n = ::write(toChild.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void PipedProgram::closeInput() {
    toChild.reset();
}

bool PipedProgram::readUntilEnd(const std::string& text, std::string& got, Millis timeout) {
    got.clear();
    auto ends = [&](const std::string& s) {
        // Compares only the tail: with text "ok", output "ok more" does not match and reading goes
        // on.
        return s.size() >= text.size() && s.compare(s.size() - text.size(), text.size(), text) == 0;
    };
    return readUntil(fromChild.get(), got, ends, timeout);
}

bool PipedProgram::waitExit(Millis timeout, int& exitCode) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) {
            exitCode = exitCodeOf(status);
            // The destructor skips waitpid for -1, while group stays set so that leftover
            // processes are still killed.
            child = -1;
            return true;
        }
        if (r < 0 || Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(Millis(5));
    }
}

}  // namespace testsupport
