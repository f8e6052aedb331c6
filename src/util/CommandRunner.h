#ifndef KELVO_UTIL_COMMANDRUNNER_H
#define KELVO_UTIL_COMMANDRUNNER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Runs an outside program and collects what it writes. The program is started
// from an argument vector (no shell), so no byte of an argument can change
// what runs. Its standard input is /dev/null (nobody feeds it, and it must
// not read ours); it inherits standard error unless that is joined; all
// signals are back at their defaults and unblocked in it. It leads its own
// process group, known to RunningChildren until it has ended, so a kill
// reaches whatever it started and the daemon's stop path can end it. The
// child is waited for and reaped without relying on SIGCHLD, so this works
// also where SIGCHLD is ignored; there the system reaps the child and its
// exit status is lost.
class CommandRunner {
public:
    enum class Status {
        Ok,           // the program ran and ended; output holds what it wrote
        StartFailed,  // no pipe, or the program could not be executed
        TimedOut,     // the time limit passed; the program was killed
        TooLong,      // with Overflow::Fail: it wrote more than maxOutput; killed
        Abandoned,    // the reader of Options::passedOnTo went away; killed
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
        // false: the program stays in the caller's process group, so a kill of
        // that group ends it too (a proxy's command dies with its proxy).
        // Only for runs the runner never kills: no time limit, no Overflow::Fail.
        bool ownGroup = true;
        // Where a forwarding caller passes the output on (its pipe or socket
        // to its own reader), or -1. Once that reader has gone nobody can
        // receive the output, so a program that hangs is not waited for.
        int passedOnTo = -1;
    };

    explicit CommandRunner(std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0),
                           std::size_t maxOutput = DEFAULT_MAX_OUTPUT);
    explicit CommandRunner(const Options& options);

    // The signal that ended a program of this wait status (as run gives it),
    // or 0: such a program may have stopped inside a line of its output.
    static int endingSignal(int waitStatus);
    // Whether nothing is known of how the program ended (the system reaped
    // it, as SIGCHLD is ignored): a signal may have cut its output unseen,
    // and only a last line without its line feed still shows that.
    static bool endUnknown(int waitStatus) { return waitStatus == -1; }

    // argv[0] is the program's exact path. output is replaced by what the
    // program wrote (also the part written before a time-out or a kill).
    // waitStatus, when given, receives the raw wait status, or -1 when none
    // is known (not started, or reaped by the system as SIGCHLD is ignored).
    // startErrno, when given, receives the reason of StartFailed, else 0.
    Status run(const std::vector<std::string>& argv, std::string& output, int* waitStatus = nullptr,
               int* startErrno = nullptr) const;

    // Receives the output as it arrives, in chunks of any size.
    using OutputSink = std::function<void(std::string_view chunk)>;

    // Like run, but passes the output to sink as it arrives, with no cap (the
    // options' maxOutput and overflow do not apply), so a long listing is
    // never cut. Output::Inherited is treated as Output::Stdout.
    Status runForwarding(const std::vector<std::string>& argv, const OutputSink& sink, int* waitStatus = nullptr,
                         int* startErrno = nullptr) const;
    // The same with the exact path executed given apart from argv, for a
    // program whose argv[0] is a bare name. pipeFailed, when given, tells a
    // StartFailed whose pipe could not be made from a program that could not
    // be started.
    Status runForwarding(const std::string& program, const std::vector<std::string>& argv, const OutputSink& sink,
                         int* waitStatus = nullptr, int* startErrno = nullptr, bool* pipeFailed = nullptr) const;

    std::chrono::milliseconds getTimeLimit() const { return options.timeLimit; }

private:
    Status runWith(const std::string& program, const std::vector<std::string>& argv, std::string* output,
                   const OutputSink* sink, int* waitStatus, int* startErrno, bool* pipeFailed = nullptr) const;

    Options options;
};

#endif
