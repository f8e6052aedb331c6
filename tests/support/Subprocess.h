#ifndef KELVO_TESTS_SUPPORT_SUBPROCESS_H
#define KELVO_TESTS_SUPPORT_SUBPROCESS_H

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    bool started = false;    // the program was found and executed
    bool timedOut = false;   // killed at the deadline
    int exitCode = -1;       // exit status, or 128 + signal number
    std::string out;         // standard output
    std::string err;         // standard error (also the reason when not started)
};

// Finds an executable by name in PATH (a name with a slash is taken as is);
// empty when there is none.
std::string findProgram(const std::string& name);

// The exit code in a wait status: the exit status, or 128 + the signal
// number when a signal ended the process; -1 for any other status.
int exitCodeOf(int waitStatus);

// Runs argv (argv[0] looked up with findProgram) with fork/exec, standard
// input from /dev/null, and collects both outputs. At the deadline the child
// is killed (SIGKILL, by its pid) and reaped. A non-empty workDir is the
// child's working directory (argv[0] is still looked up from ours). A
// non-empty stdoutFile is opened for writing as the child's standard output
// instead (out stays empty), for example /dev/full. A stdinFd of 0 or more is
// the child's standard input instead of /dev/null (the caller keeps its own).
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& workDir = std::string(), const std::string& stdoutFile = std::string(),
                         int stdinFd = -1);

}  // namespace testsupport

#endif
