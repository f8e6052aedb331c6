#ifndef KELVO_UTIL_COMMANDRUNNER_H
#define KELVO_UTIL_COMMANDRUNNER_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Runs an outside program and collects what it writes. The program is started
// from an argument vector (no shell), so no byte of an argument can change
// what runs. The child inherits only standard input, output and error; all
// signals are back at their defaults and unblocked in it. The child is waited
// for without relying on SIGCHLD, so this works while the daemon ignores
// SIGCHLD.
class CommandRunner {
public:
    enum class Status {
        Ok,           // the program ran and ended; output holds what it wrote
        StartFailed,  // no pipe, or the program could not be executed
        TimedOut,     // the time limit passed; the program was killed
        TooLong,      // with Overflow::Fail: it wrote more than maxOutput; killed
    };

    enum class Output {
        Stdout,           // standard output is collected, standard error inherited
        StdoutAndStderr,  // standard error is joined to the collected output
        Inherited,        // nothing is collected; the program writes to ours
    };

    // What happens to a program that writes more than maxOutput bytes.
    enum class Overflow {
        Cut,   // the rest is dropped and the pipe closed, so an endless writer
               // ends on SIGPIPE; the run still counts as Ok
        Fail,  // the program is killed and the run is TooLong
    };

    static constexpr std::size_t DEFAULT_MAX_OUTPUT = 1024 * 1024;

    struct Options {
        std::chrono::milliseconds timeLimit{0};  // 0: no limit
        std::size_t maxOutput = DEFAULT_MAX_OUTPUT;
        Output output = Output::Stdout;
        Overflow overflow = Overflow::Cut;
    };

    explicit CommandRunner(std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0),
                           std::size_t maxOutput = DEFAULT_MAX_OUTPUT);
    explicit CommandRunner(const Options& options);

    // argv[0] is the program's path. output is replaced by what the program
    // wrote (also the part written before a time-out or a kill). When the
    // runner may kill (a time limit, or Overflow::Fail) the program leads its
    // own process group, so whatever it started is killed with it.
    // waitStatus, when given, receives the raw wait status, or -1 when none
    // is known (not started, or reaped by the system as SIGCHLD is ignored).
    Status run(const std::vector<std::string>& argv, std::string& output, int* waitStatus = nullptr) const;

    std::chrono::milliseconds getTimeLimit() const { return options.timeLimit; }

private:
    Options options;
};

#endif
