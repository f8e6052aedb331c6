#ifndef KELVO_UTIL_LINEEXCHANGE_H
#define KELVO_UTIL_LINEEXCHANGE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/ChildProcess.h"
#include "util/Logger.h"
#include "util/RestartGate.h"

// The request-and-reply side that every proxy client of the daemon shares: a
// long-lived program, started under a restart gate, asked one line at a time
// and read up to the client's own terminator within a deadline and a line
// cap. A proxy writes only after a request, so bytes it wrote before one are
// the tail of an earlier reply: they are dropped (and logged once per started
// program) before the request goes out, and never read as its reply. Not
// thread-safe: the client serialises its exchanges.
class LineExchange {
public:
    using Clock = ChildProcess::Clock;

    // Whether path names a program the daemon may start: an executable
    // regular file.
    static bool startableProgram(const std::string& path);

    struct Program {
        std::vector<std::string> argv;  // argv[0] is the exact path
        ChildProcess::ErrorOutput errorOutput = ChildProcess::ErrorOutput::Inherit;
        // Marks the gate at every start (true) or only at good ones.
        bool gateCountsEveryStart = true;
        // Keeps a last unread piece without a line feed when dropping bytes
        // written unasked (a peer that may write whole lines unasked).
        bool dropWholeLinesOnly = false;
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
    void stop() { child.reset(); }

    // Drops bytes the running program wrote unasked, logging the first time
    // for this program; returns how many were dropped.
    std::size_t dropUnasked(const std::string& request);

    enum class Sent { Ok, NotRunning, Refused, Failed };
    // Drops unasked bytes, then writes the request line.
    Sent send(const std::string& request);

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

    // What arrived in the same read as the terminator, taken out (the reply
    // text of a client whose parser reports trailing text).
    std::string takeRestOfRead() { return child ? child->takeBuffered() : std::string(); }

    // Warn when a reply is still incomplete this long after its request; 0: never.
    void setSlowReplyWarning(std::chrono::milliseconds after) { slowReplyWarning = after; }

private:
    Logger& log;
    const std::string name;
    const Program program;
    RestartGate gate;
    std::function<void(int)> onStartFailure;
    std::unique_ptr<ChildProcess> child;
    bool unaskedLogged = false;  // for the running program
    std::chrono::milliseconds slowReplyWarning{0};
    // The current exchange: when its request went out, and whether it was warned about.
    Clock::time_point sentAt;
    bool slowWarned = false;
};

#endif
