#ifndef KELVO_UTIL_LINEEXCHANGE_H
#define KELVO_UTIL_LINEEXCHANGE_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/ChildProcess.h"
#include "util/IdleOutput.h"
#include "util/Logger.h"
#include "util/RestartGate.h"

// The request-and-reply side that every proxy client of the daemon shares: a
// long-lived program, started under a restart gate, asked one line at a time
// and read up to the client's own terminator within a time limit and a line
// cap. Not thread-safe: the client serialises its exchanges.
//
// A proxy writes only after a request and stops at its terminator, and most
// of these protocols carry no request id, so a late block would be taken for
// the next request's reply. Only a proof that a proxy is out of step costs it
// anything: bytes it wrote before a request, bytes right after a terminator,
// a block the client's rules call foreign, or, for a proxy whose replies name
// nothing (Program::endIsProof), its output ending right after a reply or
// while a request waits, once it has answered two requests in this life and
// unless its pidfd shows it was killed by a signal (the reply before may have
// been a late block it wrote before it went). A proxy caught so is stopped,
// the reply dropped, and the next request starts a fresh proxy at once (it
// started and answered, so it is not failing: the gate is for proxies that
// fail to start). An end that proves nothing (a restart of the service behind
// a relay, a proxy killed) is a cut, told once per outage as the pidfd shows
// it: the proxy is started again (at once when a signal from outside killed
// it after it served, else past the gate), and nothing else changes.
//
// The price of a proof falls on that proxy alone: the end of each of its
// replies is then watched (the proxy held) for half again the longest
// lateness the proofs of this episode showed, at least REPLY_SETTLE (the
// least watch, also for a proof that cannot be dated: bytes found before a
// request after a pause, unless the pipe's watch between exchanges dated
// it), at most MAX_WATCH. A request's answer time sizes
// nothing. The episode fades after FADE_TIME and FADE_REPLIES replies in
// step with no new proof; one that begins again after that lasts twice as
// long. Its first
// catch is logged; how many followed is logged when it ends (and hourly while
// it lasts). Until the first catch the end of a reply is checked only for
// bytes already read or readable at once, so before it a late block may be
// taken for the next request's reply, and that request's own reply for the
// one after it, one block behind, until a pause lets the trailing block be
// found before a request or the proxy's output ends: at most one poll per
// request sharing the proxy, as long as the proxy is not kept busy without a
// pause for a whole period of one of its requests. After a dated proof, a
// block as late as it showed is caught in the watch.
//
// Once the daemon's stop has begun no request is sent: the exchange gives
// NotSent and marks the calling thread's poll as cut (PollStop).
class LineExchange {
public:
    using Clock = ChildProcess::Clock;

    // The least watch of a caught proxy's reply end: long beside a proxy's
    // write of its reply's last bytes, short beside a poll period.
    static constexpr std::chrono::milliseconds REPLY_SETTLE{20};
    // The longest watch, whatever lateness a proof showed: a longer one would
    // hold every sensor of the proxy past its period and the daemon's stop.
    static constexpr std::chrono::milliseconds MAX_WATCH{2000};
    // An episode fades once this long has passed and this many replies came
    // in step since its last proof; each new episode of the proxy doubles
    // both, up to the most.
    static constexpr std::chrono::seconds FADE_TIME{60};
    static constexpr std::size_t FADE_REPLIES = 16;
    static constexpr std::chrono::hours MAX_FADE_TIME{1};
    static constexpr std::size_t MAX_FADE_REPLIES = 1024;
    // How often a long episode's catches are counted in a line.
    static constexpr std::chrono::hours CATCH_COUNT_EVERY{1};
    // Most harmless lines, and the longest line, read while checking a reply's end.
    static constexpr int SETTLE_MAX_LINES = 1000;
    static constexpr std::size_t SETTLE_MAX_LINE = 64 * 1024;
    // Most requests whose outage is remembered (a client's requests are few and fixed).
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
        // Whether a caught proxy's reply ends are watched for a time; false
        // for a proxy that guards its own terminator, whose only proof is
        // what is readable at once.
        bool timedWatch = true;
        // Whether its output ending after a reply or while a request waits
        // proves it out of step: true where replies name nothing; false for
        // a proxy that guards its own terminator or whose replies name their
        // request (an end there is a cut, judged by what came).
        bool endIsProof = true;
        // Whether the client tells an end met before the program's first
        // answer in its life itself (a relay that ends when left idle, a
        // program that must keep running); other ends are told here.
        bool clientTellsUnservedEnd = false;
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

    // How the proxy ended when its output ended before it had answered in
    // its life ("" when that has not happened since the last call), for a
    // client whose proxy must stay running; cleared by the call.
    std::string takeUnservedEnd() { return std::exchange(unservedEnd, std::string()); }

    // Whether this is the first failure of request since its last good reply
    // (and marks it failing), for a client's own once-per-outage lines.
    bool firstFailure(const std::string& request);

    // Warn when a reply is still incomplete this long after its request; 0: never.
    void setSlowReplyWarning(std::chrono::milliseconds after) { slowReplyWarning = after; }
    // Benchmarks and tests: the least watch (0: no check of reply ends at
    // all), and watching every reply for it as if the proxy had been caught
    // (an episode that never fades).
    void setSettle(std::chrono::milliseconds settle) { settleTime = settle; }
    // Tests: how long the first episode lasts with no new proof.
    void setFadeTime(Clock::duration fade) { episode.fadeTime = fade; }
    void watchAlways() { watchEveryReply = true; }
    // How long the end of a reply is watched now (0: not watched).
    Clock::duration watchTime() const {
        if (!watching()) return Clock::duration::zero();
        return watchEveryReply ? std::max<Clock::duration>(episode.watch, settleTime) : episode.watch;
    }
    // Whether replies are watched for a time (the proxy was caught and the
    // episode has not faded).
    bool watching() const { return program.timedWatch && (episode.open || watchEveryReply); }

private:
    enum class Sent { Ok, NotRunning, Refused, Failed, Stopping };
    Sent ask(const std::string& request);
    // Drops bytes the running program wrote unasked; true when any of them
    // were out of step (not harmless lines). ended: its output has ended.
    bool dropUnasked(bool& ended);
    // After a terminator: whether the proxy was caught out of step (stopped,
    // logged). An end there that proves nothing is a cut after the reply,
    // which stands.
    bool caughtAfterReply(const std::string& request);
    // The exchange after its terminator: the check that the proxy stayed in step.
    Result endOfReply(const std::string& request, Outcome outcome, Result result);
    // The output of a long-lived proxy ended while request waited with no
    // line of its reply: the reply before may have been a late block.
    Result endedWhileWaiting(const std::string& request, Result result);
    // Whether an end of the output, seen now after answers replies in this
    // life, proves the proxy out of step.
    bool endProves(std::size_t answers);
    // The output ended and proves nothing: the proxy is stopped, its end
    // logged once per outage, and started again at once if a signal from
    // outside killed it after it had answered in this life (served), else
    // past the gate. when says where the end was met.
    void endedHarmlessly(const std::string& when, bool served);
    // The lateness of the last reply had it been a late block of the one
    // before (zero for a life's first reply).
    Clock::duration suspectLateness() const;
    // The lateness a proof seen now shows: from the end of the last reply, or
    // the last reply's own as a suspect.
    Clock::duration provenLateness() const;
    // The lateness of unasked bytes or an end (ended) found before a request,
    // which arrived at arrived if that is known (zero: cannot be dated).
    Clock::duration foundBeforeRequestLateness(bool ended, std::optional<Clock::time_point> arrived) const;
    // A proof: the proxy is stopped, started again at once, and its replies
    // watched for the lateness shown (zero: the least watch). The first catch
    // of an episode is logged with logFirst; later ones are counted.
    void proven(Clock::duration lateness, const std::function<void()>& logFirst);
    // The proxy was caught out of step; what and when describe the proof for
    // the log line.
    void caughtOutOfStep(const std::string& what, const char* when,
                         const std::string& request, Clock::duration lateness);
    // A reply in step: the episode may fade, or its count be due.
    void inStep();
    // A broken exchange: the proxy is stopped (started again under the gate)
    // and the cause logged once per outage of request.
    void failed(const std::string& request, const std::string& cause);

    Logger& log;
    const std::string name;  // escaped for the log
    const Program program;
    RestartGate gate;
    std::function<void(int)> onStartFailure;

    std::unique_ptr<ChildProcess> child;
    IdleOutput idle;  // dates what the proxy writes between exchanges
    std::size_t answeredThisLife = 0;  // replies of the running program
    bool restartAtOnce = false;        // the last stop was a catch, or a kill after serving, not a failure
    bool endLogged = false;            // the proxy's end was logged in this outage
    std::string unservedEnd;           // see takeUnservedEnd
    std::chrono::milliseconds slowReplyWarning{0};
    std::chrono::milliseconds settleTime;
    bool watchEveryReply = false;  // watchAlways
    // The price of the proofs of one episode.
    struct Episode {
        bool open = false;
        Clock::duration watch{};
        std::size_t repliesInStep = 0;  // since the last proof
        Clock::time_point lastProof;
        std::size_t fadeReplies = FADE_REPLIES;  // both double at each new episode
        Clock::duration fadeTime = FADE_TIME;
        std::size_t catchesNotLogged = 0;       // since the last count line
        Clock::time_point countedAt;
    } episode;
    std::set<std::string> failing;  // requests in an outage whose cause was logged
    std::string lastRequest;        // of the last exchange that got a reply
    // The current exchange: when its request went out and whether it was
    // warned about; when the last two replies ended (the same for a life's
    // first), and when the last watch ended.
    Clock::time_point sentAt;
    Clock::time_point lastReplyEnd;
    Clock::time_point replyEndBefore;
    bool lastReplyBackToBack = false;  // its request went out as the watch before it ended
    Clock::time_point watchEnded;
    bool sentThisLife = false;
    bool slowWarned = false;
};

#endif
