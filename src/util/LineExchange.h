#ifndef KELVO_UTIL_LINEEXCHANGE_H
#define KELVO_UTIL_LINEEXCHANGE_H

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/ChildProcess.h"
#include "util/Logger.h"
#include "util/RestartGate.h"

// The request-and-reply side that every proxy client of the daemon shares: a
// long-lived program, started under a restart gate, asked one line at a time
// and read up to the client's own terminator within a time limit and a line
// cap. Not thread-safe: the client serialises its exchanges.
//
// A proxy writes only after a request and stops at its terminator, and these
// protocols carry no request id, so a late block would be taken for the next
// request's reply. What proves a proxy out of step: bytes it wrote before a
// request, bytes right after a terminator, a block the client's rules call
// foreign, or a long-lived proxy (one that answered two requests in this life)
// ending its output unasked: right after a reply, before a request, or while
// a request waits with no line of its reply yet (the reply before it may have
// been a late block; not so for a proxy that guards its own terminator). A
// proxy caught so is stopped, the reply dropped, and the next request starts
// a fresh proxy at once (it started and answered, so it is not failing: the
// gate is for proxies that fail to start).
//
// Watching costs a healthy proxy nothing: until a client has caught its proxy
// out of step, the end of a reply is checked only for bytes already read or
// readable at once. From the first catch on, that proxy's replies are watched
// for a time for the daemon's life (restarts included), which lets no late
// block through but holds the shared proxy. The price of the cheap check is
// that before the first catch a late block may be taken for the next
// request's reply, and that request's own reply for the one after it, one
// block behind, until a pause between requests lets the trailing block be
// found before a request, or the proxy's output ends: at most one poll per
// request sharing the proxy, as long as the proxy is not kept busy without a
// pause for a whole period of one of its requests.
class LineExchange {
public:
    using Clock = ChildProcess::Clock;

    // Shortest watch of a caught proxy's reply end: long beside a proxy's
    // write of its reply's last bytes, short beside a poll period.
    static constexpr std::chrono::milliseconds REPLY_SETTLE{20};
    // Most harmless lines, and the longest line, read while checking a reply's end.
    static constexpr int SETTLE_MAX_LINES = 1000;
    static constexpr std::size_t SETTLE_MAX_LINE = 64 * 1024;
    // Most the answer time may add to the watch, how many requests' answer
    // times are kept (the requests of a client are few and fixed) and over
    // how many exchanges of a request the longest answer is taken.
    static constexpr std::chrono::milliseconds SETTLE_MAX_EXTRA{250};
    static constexpr std::size_t MAX_TIMED_REQUESTS = 256;
    static constexpr std::size_t ANSWER_WINDOW = 64;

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
        // Whether a caught proxy's reply ends are watched for a time; false
        // for a proxy that guards its own terminator, whose only proof is
        // what is readable at once.
        bool timedWatch = true;
        // Sent to the program before its pipes are closed (0: none), for one
        // that would otherwise outlive the grace.
        int stopSignal = 0;
    };

    // What a client's protocol makes of one reply line.
    enum class Verdict {
        More,      // part of the reply: read on
        Complete,  // the reply's terminator
        Broken,    // the terminator of a reply that is not to be used, though the proxy is in step
        Foreign,   // not this request's reply: the proxy is out of step
        TooLarge,  // the reply outgrew the client's cap
        Failed,    // the program says it cannot serve (stopped under the gate)
    };
    // One reply line without its line feed, and whether it ended in one.
    using LineRule = std::function<Verdict(std::string& line, bool lineFeed)>;

    // A client's reply rules for one exchange.
    struct Rules {
        LineRule onLine;
        std::size_t maxLine = SETTLE_MAX_LINE;
        Clock::duration timeLimit = std::chrono::seconds(30);  // the whole exchange
        Clock::duration silence = Clock::duration::zero();     // most between two lines (0: none)
        std::string_view capText;            // the cap a TooLarge verdict passed, for the log; the client keeps it
        const std::string* foreign = nullptr;  // what a Foreign verdict saw, for the log
    };

    enum class Outcome {
        Reply,    // the terminator came and the proxy stayed in step
        Broken,   // a Broken verdict, the proxy in step: nothing to use
        Cut,      // the output ended before a terminator (lines tells how many came)
        NotSent,  // no proxy runs (the gate holds it back)
        Gone,     // the proxy no longer reads (it is stopped; the next exchange past the gate starts another)
        Refused,  // the request holds a line break and was not sent
        Dropped,  // see cause: the proxy was stopped
    };
    enum class Cause { None, OutOfStep, TooLarge, TimeLimit, Silence, LineTooLong, ReadFailed, ProgramFailed };
    struct Result {
        Outcome outcome = Outcome::NotSent;
        Cause cause = Cause::None;  // why a Dropped exchange was
        std::size_t lines = 0;      // reply lines read
    };

    // log is the client's logger (not owned); name names the proxy in messages
    // (shown escaped: it may come from a configuration).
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

    // One whole exchange: drops what the proxy wrote unasked, starts it if
    // need be, sends the request and reads the reply lines into rules.onLine
    // until a terminator, a failure, or the end of the output; then checks
    // that the proxy stayed in step. Every failure is logged here, once per
    // outage of the request it hit (until that request's next good reply),
    // except Cut and Broken, whose reading is the client's.
    Result exchange(const std::string& request, const Rules& rules);

    // Why an exchange gave no usable reply, in a few words for a sensor's
    // failure line; empty for a good reply.
    static std::string failureText(const Result& result, const Rules& rules);
    // A cap of bytes as Rules::capText names it.
    static std::string bytesCapText(std::size_t bytes) { return std::to_string(bytes) + " bytes"; }

    // One line of output with the slow-reply warning, for a client's reading
    // outside an exchange (a greeting).
    ChildProcess::ReadResult readLine(const std::string& request, std::string& line, Clock::time_point deadline,
                                      std::size_t maxLine);

    // Whether this is the first failure of request since its last good reply
    // (and marks it failing), for a client's own once-per-outage lines.
    bool firstFailure(const std::string& request);

    // Warn when a reply is still incomplete this long after its request; 0: never.
    void setSlowReplyWarning(std::chrono::milliseconds after) { slowReplyWarning = after; }
    // Benchmarks and tests: the shortest watch (0: no check of reply ends at
    // all), and watching every reply as if the proxy had been caught.
    void setSettle(std::chrono::milliseconds settle) { settleTime = settle; }
    void watchAlways() { watchedForLife = true; }
    // How long the end of a reply is watched when watching.
    Clock::duration watchTime() const { return watchFor(); }
    // Whether replies are watched for a time (the proxy was caught).
    bool watching() const { return program.timedWatch && watchedForLife; }

private:
    enum class Sent { Ok, NotRunning, Refused, Failed };
    Sent ask(const std::string& request);
    // Drops bytes the running program wrote unasked; true when any of them
    // were out of step (not harmless lines). ended: its output has ended.
    bool dropUnasked(bool& ended);
    // After a terminator: whether the proxy was caught out of step (stopped,
    // logged). A proxy whose output ended after its first reply is stopped,
    // and that reply stands.
    bool caughtAfterReply(const std::string& request);
    // The exchange after its terminator: the check that the proxy stayed in step.
    Result endOfReply(const std::string& request, Outcome outcome, Result result);
    // The output of a long-lived proxy ended while request waited with no
    // line of its reply: the reply before may have been a late block.
    Result endedWhileWaiting(const std::string& request, Result result);
    // How long to watch the end of a reply: the watch of every request, as
    // the next slow exchange may be another request's.
    Clock::duration watchFor() const;
    void noteAnswerTime(const std::string& request, Clock::duration answerTime);
    // A reply, or bytes the proxy wrote unasked, seen now after the request
    // sent at from: the watch must cover that long. Not counted from a life's
    // first request, whose wait holds the proxy's start.
    void noteLateness(const std::string& request, Clock::time_point from, bool fromFirstOfLife);
    // The proxy ended or wrote out of step: stopped, started again at once and
    // watched for the daemon's life.
    void restartWatched();
    // The proxy was caught out of step; blamed is the request whose reply it
    // spoiled, what and when describe the proof for the log line.
    void caughtOutOfStep(const std::string& blamed, const std::string& what, const char* when,
                         const std::string& request);
    // A broken exchange: the proxy is stopped (started again under the gate)
    // and the cause logged once per outage of request.
    void failed(const std::string& request, const std::string& cause);

    Logger& log;
    const std::string name;  // escaped for the log
    const Program program;
    RestartGate gate;
    std::function<void(int)> onStartFailure;

    std::unique_ptr<ChildProcess> child;
    std::size_t answeredThisLife = 0;  // replies of the running program
    bool restartAtOnce = false;        // the last stop was a catch, not a failure
    bool watchedForLife = false;
    std::chrono::milliseconds slowReplyWarning{0};
    std::chrono::milliseconds settleTime;
    // The last ANSWER_WINDOW answer times of each request, in a ring.
    struct AnswerTimes {
        std::array<Clock::duration, ANSWER_WINDOW> ring{};
        std::size_t next = 0;
    };
    std::map<std::string, AnswerTimes> answerTimes;
    std::set<std::string> failing;  // requests in an outage whose cause was logged
    std::string lastRequest;        // of the last exchange that got a reply
    // The current exchange: when its request went out, whether it was its
    // proxy's first, and whether it was warned about.
    Clock::time_point sentAt;
    bool firstOfLife = false;
    bool sentThisLife = false;
    bool slowWarned = false;
};

#endif
