#ifndef KELVO_SENSORS_LINUX_COMMANDRUNNER_H
#define KELVO_SENSORS_LINUX_COMMANDRUNNER_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Runs an outside program and collects its standard output. The program is
// started from an argument vector (no shell), so no byte of an argument can
// change what runs. The child inherits only standard input, output (the pipe)
// and error; all signals are back at their defaults and unblocked in it.
// Exit statuses are not examined, and the child is waited for without relying
// on SIGCHLD, so this works while the daemon ignores SIGCHLD.
class CommandRunner {
public:
    enum class Status {
        Ok,           // the program ran and closed its output; output holds it
        StartFailed,  // no pipe, or the program could not be executed
        TimedOut,     // the time limit passed; the child was killed
    };

    // timeLimit 0 means no limit. Output beyond maxOutput bytes is dropped
    // and the pipe closed, so an endless writer ends on SIGPIPE.
    explicit CommandRunner(std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0),
                           std::size_t maxOutput = 1024 * 1024);

    // argv[0] is the program's path. output is replaced by what the program
    // wrote (also the part written before a time-out).
    Status run(const std::vector<std::string>& argv, std::string& output) const;

    std::chrono::milliseconds getTimeLimit() const { return timeLimit; }

private:
    std::chrono::milliseconds timeLimit;
    std::size_t maxOutput;
};

#endif
