#ifndef KELVO_UTIL_LINEEXCHANGE_H
#define KELVO_UTIL_LINEEXCHANGE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/ChildProcess.h"
#include "util/Logger.h"
#include "util/RestartGate.h"

// The request-and-reply side that every proxy client of the daemon shares: a
// long-lived program, started under a restart gate, asked one line at a time
// and read up to the client's own terminator within a deadline and a line
// cap. A proxy writes only after a request and stops at its terminator, and
// these protocols carry no request id: bytes it wrote before a request, or
// right after a terminator, prove that its replies are out of step (a late
// tail would be taken for the next request's reply). Such a program is
// stopped and started again under its gate, and the reply just read is
// dropped. Not thread-safe: the client serialises its exchanges.
class LineExchange {
public:
    using Clock = ChildProcess::Clock;

    // Settle time of the proxy clients: long beside a healthy proxy's write
    // of its reply's last bytes, short beside a poll period.
    static constexpr std::chrono::milliseconds REPLY_SETTLE{20};
    // Most harmless lines, and the longest line, read while settling.
    static constexpr int SETTLE_MAX_LINES = 1000;
    static constexpr std::size_t SETTLE_MAX_LINE = 64 * 1024;
    // Most the answer time may add to the settle time, and how many requests'
    // answer times are kept (the requests of a client are few and fixed).
    static constexpr std::chrono::milliseconds SETTLE_MAX_EXTRA{250};
    static constexpr std::size_t MAX_TIMED_REQUESTS = 256;

    // Whether path names a program the daemon may start: an executable
    // regular file.
    static bool startableProgram(const std::string& path);

    struct Program {
        Program() = default;
        explicit Program(std::vector<std::string> args) : argv(std::move(args)) {}

        std::vector<std::string> argv;  // argv[0] is the exact path
        ChildProcess::ErrorOutput errorOutput = ChildProcess::ErrorOutput::Inherit;
        // Marks the gate at every start (true) or only at good ones.
        bool gateCountsEveryStart = true;
        // Lines the program may write unasked at any time (a tool's events):
        // dropped without counting as out of step. With it, a last piece
        // without a line feed is left to be read whole later.
        std::function<bool(std::string_view line)> harmlessLine;
        // How long a reply's end is watched for more bytes (see settled).
        std::chrono::milliseconds settle = REPLY_SETTLE;
        // Say out-of-step restarts once until the program is in step again,
        // rather than at each restart.
        bool outOfStepLoggedOncePerOutage = false;
        // Sent to the program before its pipes are closed (0: none), for one
        // that would otherwise outlive the grace.
        int stopSignal = 0;
    };

    // log is the client's logger (not owned); name names the proxy in messages.
    LineExchange(Logger& log, std::string name, Program program, RestartGate gate);

    // Starts the program (stopping one that runs); true when it runs. A pipe
    // failure is logged here and leaves the gate unmarked, so the next
    // exchange tries again at once; a program that failed goes with its
    // errno to the start-failure report.
    bool startReported();
    // startReported unless the program runs or the gate holds it back; true
    // when it runs.
    bool ensureRunning();
    void setStartFailureReport(std::function<void(int startErrno)> report) { onStartFailure = std::move(report); }

    bool running() const { return child != nullptr; }
    ChildProcess* process() { return child.get(); }
    // Closes the pipes; the program ends (or is killed after a short grace).
    void stop();

    enum class Sent { Ok, NotRunning, Refused, Failed };
    // Drops unasked bytes (a program caught out of step is stopped and
    // logged), starts the program if it is not running and the gate allows,
    // then writes the request line. A program that fails the write is stopped.
    Sent ask(const std::string& request);

    // After a reply's terminator: whether the program stayed quiet for the
    // settle time (harmless lines aside). A healthy proxy writes nothing
    // then; more bytes mean this reply may be an earlier request's, so the
    // caller drops it; the program is stopped (started again by a later
    // ask) and that is logged. Bytes already read past the terminator count
    // at once.
    //
    // A late block taken for this reply is followed by this request's true
    // reply about one answer time after the request, so the watch lasts at
    // least the settle time and half again the request's usual answer time
    // (up to SETTLE_MAX_EXTRA more): a late block either lands in the watch
    // after the reply it trails, or is followed by the true reply inside the
    // watch of the reply it was taken for.
    bool settled(const std::string& request);
    // Benchmarks compare rounds with and without the settle time.
    void setSettle(std::chrono::milliseconds settle) { settleTime = settle; }

    enum class Outcome { Complete, Stopped, Ended, TimedOut, TooLong, Failed };
    enum class Step { More, Complete, Stop };
    // One reply line without its line feed, and whether it ended in one.
    using LineHandler = std::function<Step(std::string& line, bool lineFeed)>;
    // Reads reply lines into handler until it says Complete or Stop, the
    // output ends, the deadline passes or a line exceeds maxLine. With a
    // warning time set, a reply still incomplete after it is logged once.
    Outcome readReply(const std::string& request, Clock::time_point deadline, std::size_t maxLine,
                      const LineHandler& handler);
    // One line of the reply, with the same deadline, warning and cap.
    ChildProcess::ReadResult readLine(const std::string& request, std::string& line, Clock::time_point deadline,
                                      std::size_t maxLine);

    // Warn when a reply is still incomplete this long after its request; 0: never.
    void setSlowReplyWarning(std::chrono::milliseconds after) { slowReplyWarning = after; }

private:
    Logger& log;
    const std::string name;
    const Program program;
    RestartGate gate;
    std::function<void(int)> onStartFailure;
    // Drops bytes the running program wrote unasked; true when any of them
    // were out of step (not harmless lines).
    bool dropUnasked();
    // How long to watch the end of a reply that took answerTime.
    Clock::duration settleFor(const std::string& request, Clock::duration answerTime);
    // Stops the program caught out of step; what names where it was caught.
    void restartOutOfStep(const char* what, const std::string& request);

    std::unique_ptr<ChildProcess> child;
    bool outOfStepLogged = false;  // in the current outage
    std::chrono::milliseconds slowReplyWarning{0};
    std::chrono::milliseconds settleTime;
    std::map<std::string, Clock::duration> answerTimes;  // usual, by request
    // The current exchange: when its request went out, and whether it was warned about.
    Clock::time_point sentAt;
    bool slowWarned = false;
};

#endif
