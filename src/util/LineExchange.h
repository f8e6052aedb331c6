#ifndef KELVO_UTIL_LINEEXCHANGE_H
#define KELVO_UTIL_LINEEXCHANGE_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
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
// the next request's reply. One rule guards against it, and only a proof costs:
//
// - Proof: bytes a proxy wrote before a request, bytes right after a
//   terminator, a block the client's rules call foreign, or, for a proxy whose
//   replies name nothing (Program::endIsProof), its output ending right after
//   a reply or while a request waits once it has answered two requests in this
//   life, unless a signal from outside ended it (a crash is an end like an
//   exit). Any other end is a cut, told once per outage as its pidfd shows it.
//   Where replies name their request (Program::repliesNameRequest), a block
//   found apart from any reply (before a request, or while another request
//   waits, which then reads on for its own) is the proof of the request it
//   names alone; what trails a reply is that reply's request's.
// - Lateness: how long after the end of the reply it follows (of its own
//   request, where replies name theirs) the offending bytes, or the end, came.
//   What the proxy writes between exchanges is dated by the pipe's watch, so
//   no pause, answer time or period counts; bytes read with the terminator
//   show none. When the proof holds a whole reply (or is an end or a foreign
//   block), a reply taken before it may have been a block behind: one that
//   came later after its request than the block after it came after it is
//   taken as such, and how long after its request it came counts too (where
//   the block came with it, or an end followed, how long after the reply
//   before it).
// - Price: the proxy is started afresh at once, except where a named block was
//   read apart from any reply, and an episode begins on that proxy (on the
//   requests proven, where replies name theirs). While it lasts, a reply is
//   taken only when nothing trails it within its watch: half again the
//   longest lateness the episode's proofs showed (REPLY_SETTLE to MAX_WATCH);
//   where replies name theirs, the requests no proof concerns get the least.
//   That holds for a fresh proxy's first reply too; and since the service
//   behind a proxy may keep its last answer over the proxy's lives, where
//   asking twice is harmless (Rules::onAskAgain) that first reply is dropped
//   and the request asked once more, once a block the proxy wrote proved it
//   and where its last life was stopped here, not ended by itself.
//   There a reply dropped for bytes that trailed it is asked again too, so a
//   stray costs no poll.
// - Fade: an episode ends once FADE_TIME has passed and FADE_REPLIES of its
//   replies came in step since its last proof; the proxy's next episode lasts
//   twice as long. Its first catch is logged; the catches after it are counted
//   in a line hourly, when it ends, and at the stop. A proxy that guards its
//   own terminator (Program::timedWatch false) pays a restart only, told the
//   same way.
//
// Before the first catch a reply's end is checked only for bytes there at
// once, so a late block may be taken for the next request's reply, and that
// request's own reply for the one after it, one block behind, until a pause
// lets the trailing block be found before a request: at most one poll per
// request sharing the proxy, as long as the proxy is not kept busy without a
// pause for a whole period of one of its requests.
//
// Once the daemon's stop has begun no request is sent: the exchange gives
// NotSent and marks the calling thread's poll as cut (PollStop).
class LineExchange {
public:
    using Clock = ChildProcess::Clock;

    // The least watch of a caught proxy's reply end: long beside a proxy's
    // write of its reply's last bytes, short beside a poll period. A reply
    // is taken as a block behind only when it came later than this beyond
    // the block after it.
    static constexpr std::chrono::milliseconds REPLY_SETTLE{20};
    // The longest watch, whatever lateness a proof showed: a longer one would
    // hold every sensor of the proxy past its period and the daemon's stop.
    static constexpr std::chrono::milliseconds MAX_WATCH{2000};
    // How long a reply taken as a block behind prices a proof: a block
    // comes within the longest watch, or is not guarded against.
    static constexpr std::chrono::milliseconds BEHIND_KEPT{2 * MAX_WATCH};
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
    // Most requests whose outage, or episode, is remembered (a client's
    // requests are few and fixed).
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
        // Whether a proof opens an episode (fresh proxies, watched reply
        // ends); false for a proxy that guards its own terminator, whose only
        // proof is what is readable at once and whose catch is only a restart.
        bool timedWatch = true;
        // Whether its output ending after a reply or while a request waits
        // proves it out of step: true where replies name nothing; false for
        // a proxy that guards its own terminator or whose replies name their
        // request (an end there is a cut, judged by what came).
        bool endIsProof = true;
        // Whether each reply names the request it answers, so that a block of
        // one request is never taken for another's: a proof then costs only
        // the requests it concerns.
        bool repliesNameRequest = false;
        // Where replies name theirs: the name a line opening a reply carries
        // (empty: none), and whether a name answers a request.
        std::function<std::string(std::string_view line)> replyName;
        std::function<bool(std::string_view name, std::string_view request)> nameAnswers;
        // Whether a line ends a reply: trailing bytes that hold one may be the
        // true reply of a request answered a block behind. Unset: any may.
        std::function<bool(std::string_view line)> terminator;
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
        Another,   // a whole reply of another request (Rules::another), skipped: that request is out of step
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
        const std::string* another = nullptr;  // the name an Another verdict saw
        // Set where asking twice is harmless (a read): a reply dropped for
        // what trailed it, and during an episode a fresh proxy's first reply,
        // are asked once more within what is left of the time limit, after
        // this call tells the client to forget its lines.
        std::function<void()> onAskAgain;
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
    // Writes the count of an episode's catches not yet told.
    ~LineExchange();
    LineExchange(const LineExchange&) = delete;
    LineExchange& operator=(const LineExchange&) = delete;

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
    // all), and watching every reply for it as if the proxy had been caught.
    void setSettle(std::chrono::milliseconds settle) { settleTime = settle; }
    void watchAlways() { watchEveryReply = true; }
    // Tests: how long the first episode lasts with no new proof, and the
    // clock its fading and counting go by.
    void setFadeTime(Clock::duration fade) { episode.fadeTime = fade; }
    void setEpisodeClock(std::function<Clock::time_point()> now) { episodeClock = std::move(now); }
    // Whether an episode lasts (for request, where replies name theirs).
    bool caught() const { return episode.open; }
    bool caught(const std::string& request) const;
    // How long the end of a reply to request is watched now (0: only bytes
    // there at once are looked at).
    Clock::duration watchTime(const std::string& request) const;

private:
    enum class Sent { Ok, NotRunning, Refused, Failed, Stopping };
    // The timing of the replies of one request where replies name theirs,
    // else of all of the proxy's, in this life.
    struct Timing {
        bool replied = false;            // a reply was taken in this life
        Clock::time_point replyEnd;      // of the last reply taken
        Clock::time_point checkEnd;      // of its check
        Clock::duration afterRequest{};  // how long after its request it came
        Clock::duration sinceLast{};     // how long after the check of the reply before it
        bool backToBack = false;         // asked as the check of the reply before it ended
        Clock::duration quickestBefore = Clock::duration::max();  // the least of the replies before it
        Clock::duration behind{};        // the longest time after its request of a reply taken as a block behind
        Clock::time_point behindAt;
    };
    // A proof's lateness for each request it concerns.
    using Priced = std::vector<std::pair<std::string, Clock::duration>>;

    Sent ask(const std::string& request);
    // The key of a request's timing and episode: the request where replies
    // name theirs, else one for the whole proxy.
    std::string keyOf(const std::string& request) const {
        return program.repliesNameRequest ? request : std::string();
    }
    Timing& timingOf(const std::string& key);
    // The requests a line opening a reply names, among those this life has
    // answered (none where replies name nothing).
    std::vector<std::string> namedBy(std::string_view line) const;
    // The requests this life has answered that a reply's name answers.
    std::vector<std::string> answeredAs(const std::string& replyName) const;
    // Drops bytes the program wrote unasked; true when any of them were out
    // of step (not harmless lines), and then whether they hold a whole reply
    // and the requests they name. ended: its output has ended.
    bool dropUnasked(bool& ended, bool& wholeReply, std::vector<std::string>& named);
    // Whether the program's end, met now after answers replies in this life
    // with the status looked up once for it, proves it out of step.
    bool endProves(std::size_t answers, int status) const;
    // The output ended and proves nothing: the proxy is stopped, its end
    // logged once per outage, and started again at once if a signal from
    // outside killed it after it had answered in this life (served), else
    // past the gate. when says where the end was met.
    void endedHarmlessly(const std::string& when, bool served, int status);
    // After a terminator: whether the proxy was caught out of step (stopped,
    // logged), by its end or by bytes that trailed the reply within watch (0:
    // only what came with it). An end there that proves nothing is a cut
    // after the reply, which stands.
    enum class Trailing { None, End, Bytes };
    Trailing caughtAfterReply(const std::string& request, Clock::duration watch);
    // One exchange of exchange(), without asking again.
    Result exchangeOnce(const std::string& request, const Rules& rules);
    // The exchange after its terminator: the check that the proxy stayed in step.
    Result endOfReply(const std::string& request, Outcome outcome, Result result);
    // The output of a long-lived proxy ended while request waited with no
    // line of its reply: the reply before may have been a late block.
    Result endedWhileWaiting(const std::string& request, Result result, int status);
    // What a proof shows: bytes, bytes holding a whole reply (or a foreign
    // block), or the program's end.
    enum class Offence { Bytes, WholeReply, End };
    // The lateness a proof shows for key: how long after its last reply
    // ended the offending bytes or the end came (arrived; none when they came
    // with it), and where the proof is more than bytes, how long after its
    // request a reply taken as a block behind came.
    Clock::duration latenessOf(const std::string& key, std::optional<Clock::time_point> arrived,
                               Offence offence) const;
    // A proof: the episode opened or extended on the requests priced, and the
    // proxy stopped and started again at once where restart says so; byBlock:
    // the proof is a block the proxy wrote, not its end. The first catch of
    // an episode is logged with logFirst; later ones are counted.
    void proven(const Priced& priced, bool byBlock, bool restart, const std::function<void()>& logFirst);
    // The proxy was caught out of step; what and when describe the proof for
    // the log line.
    void caughtOutOfStep(const std::string& what, const char* when, const std::string& request, const Priced& priced,
                         bool byBlock = true, bool restart = true);
    // A reply of request in step: the episode may fade.
    void inStep(const std::string& request);
    // The hourly count of an episode's catches, when due.
    void countCatchesIfDue();
    void logCatchCount(const char* since);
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
    bool lastLifeEnded = false;        // the last life's output ended by itself before it was stopped
    bool endLogged = false;            // the proxy's end was logged in this outage
    std::string unservedEnd;           // see takeUnservedEnd
    std::chrono::milliseconds slowReplyWarning{0};
    std::chrono::milliseconds settleTime;
    bool watchEveryReply = false;  // watchAlways
    std::function<Clock::time_point()> episodeClock = Clock::now;
    // The price of the proofs of one episode.
    struct Episode {
        bool open = false;
        bool byBlock = false;  // a block the proxy wrote proved it, not only its end
        std::map<std::string, Clock::duration> watches;  // by key of the requests it concerns
        std::size_t repliesInStep = 0;   // since the last proof
        Clock::time_point lastProof;
        std::size_t fadeReplies = FADE_REPLIES;  // both double at each new episode
        Clock::duration fadeTime = FADE_TIME;
        std::size_t catchesNotLogged = 0;  // since the last count line
        Clock::time_point countedAt;
    } episode;
    std::set<std::string> failing;  // requests in an outage whose cause was logged
    std::string lastRequest;        // of the last exchange that got a reply
    std::map<std::string, Timing> timings;  // by key, in this life
    Clock::time_point lastCheckEnd;         // of the check of the last reply taken
    // The current exchange: when its request went out, and whether it was warned about.
    Clock::time_point sentAt;
    bool slowWarned = false;
    bool askAgainAllowed = false;    // the current exchange's client allows it
    bool firstReplyDropped = false;  // the last reply is a fresh proxy's first, to be asked again
    bool droppedAfterReply = false;  // the last reply was dropped for bytes that trailed it
};

#endif
