#include "util/LineExchange.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/LogExcerpt.h"
#include "util/MemoryRelease.h"
#include "util/PollStop.h"
#include "util/string_util.h"

namespace {

std::string millis(LineExchange::Clock::duration span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count()) + " ms";
}

// Ended by a signal that did not come from the program itself: a crash (a
// fault, an abort, a core dump) ends it as an exit does.
bool killedFromOutside(int status) {
    if (status < 0 || !WIFSIGNALED(status) || WCOREDUMP(status)) return false;
    switch (WTERMSIG(status)) {
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE:
        case SIGABRT:
        case SIGTRAP:
        case SIGSYS:
            return false;
        default:
            return true;
    }
}

}  // namespace

bool LineExchange::startableProgram(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

LineExchange::LineExchange(Logger& logger, std::string proxyName, Program prog, RestartGate restartGate)
    : log(logger),
      name(logExcerpt(proxyName)),
      program(std::move(prog)),
      gate(std::move(restartGate)),
      settleTime(REPLY_SETTLE) {}

LineExchange::~LineExchange() {
    if (episode.open && episode.catchesNotLogged > 0) logCatchCount("up to its client's end");
}

bool LineExchange::startReported() {
    // Before its pipe closes: the number may soon name another proxy's pipe.
    idle.disarm();
    child.reset();
    answeredThisLife = 0;
    timings.clear();
    bool pipesFailed = false;
    int startErrno = 0;
    child = ChildProcess::start(program.argv, program.errorOutput, startErrno, &pipesFailed);
    if (pipesFailed) {
        log.logError("Could not create pipes: %s (%d)", strerror(startErrno), startErrno);
        return false;
    }
    if (child != nullptr || program.gateCountsEveryStart) gate.mark();
    if (child == nullptr && onStartFailure) onStartFailure(startErrno);
    return child != nullptr;
}

bool LineExchange::ensureRunning() {
    if (child != nullptr) return true;
    if (restartAtOnce) {
        restartAtOnce = false;
        return startReported();
    }
    return gate.mayStart() && startReported();
}

void LineExchange::stop() {
    idle.disarm();
    // Through the child's pidfd, so a recycled pid is never hit.
    if (child != nullptr && program.stopSignal != 0) child->signal(program.stopSignal);
    child.reset();
}

bool LineExchange::firstFailure(const std::string& request) {
    if (failing.size() >= MAX_TIMED_REQUESTS && failing.count(request) == 0) failing.clear();
    return failing.insert(request).second;
}

bool LineExchange::caught(const std::string& request) const {
    return episode.open && episode.watches.count(keyOf(request)) != 0;
}

LineExchange::Clock::duration LineExchange::watchTime(const std::string& request) const {
    if (!program.timedWatch) return Clock::duration::zero();
    const auto watch = episode.open ? episode.watches.find(keyOf(request)) : episode.watches.end();
    // Where replies name theirs, the requests a caught proxy's proofs do not
    // concern get the least watch: its service may misbehave alike, and no
    // more than that falls on them.
    const Clock::duration episodes = watch != episode.watches.end() ? watch->second
                                     : episode.open                 ? settleTime
                                                                    : Clock::duration::zero();
    return watchEveryReply ? std::max<Clock::duration>(episodes, settleTime) : episodes;
}

LineExchange::Timing& LineExchange::timingOf(const std::string& key) {
    if (timings.size() >= MAX_TIMED_REQUESTS && timings.count(key) == 0) timings.clear();
    return timings[key];
}

std::vector<std::string> LineExchange::namedBy(std::string_view line) const {
    return program.replyName ? answeredAs(program.replyName(line)) : std::vector<std::string>();
}

std::vector<std::string> LineExchange::answeredAs(const std::string& replyName) const {
    std::vector<std::string> named;
    if (!program.repliesNameRequest || !program.nameAnswers || replyName.empty()) return named;
    for (const auto& [request, timing] : timings) {
        if (program.nameAnswers(replyName, request)) named.push_back(request);
    }
    return named;
}

bool LineExchange::dropUnasked(bool& ended, bool& wholeReply, std::vector<std::string>& named) {
    ended = false;
    wholeReply = false;
    if (child == nullptr) return false;
    const bool keepPartLine = static_cast<bool>(program.harmlessLine);
    const std::string unread = child->takeUnread(keepPartLine);
    ended = child->outputEnded();
    bool outOfStep = false;
    forEachLineOf(unread, [&](std::string_view line) {
        if (keepPartLine && program.harmlessLine(line)) return;
        outOfStep = true;
        wholeReply = wholeReply || !program.terminator || program.terminator(line);
        for (std::string& request : namedBy(line)) {
            if (std::find(named.begin(), named.end(), request) == named.end()) named.push_back(std::move(request));
        }
    });
    return outOfStep;
}

bool LineExchange::endProves(std::size_t answers, int status) const {
    // A proxy killed from outside did not choose its moment: no late block
    // is to be feared from it.
    return program.endIsProof && answers >= 2 && !killedFromOutside(status);
}

void LineExchange::endedHarmlessly(const std::string& when, bool served, int status) {
    const std::string how = ChildProcess::describeEnd(status);
    lastLifeEnded = true;
    if (!served) unservedEnd = how;
    if (!endLogged && child != nullptr && (served || !program.clientTellsUnservedEnd)) {
        endLogged = true;
        log.logWarning("%s ended (%s) %s; it is started again", name.c_str(), how.c_str(), when.c_str());
    }
    stop();
    // Killed from outside after it served: no failure of its own, so no
    // restart spacing. One that ended by itself, crashed, or ended by a
    // write to a peer that had gone (SIGPIPE), is started again past the gate.
    restartAtOnce = served && killedFromOutside(status) && WTERMSIG(status) != SIGPIPE;
}

LineExchange::Clock::duration LineExchange::latenessOf(const std::string& key,
                                                       std::optional<Clock::time_point> arrived,
                                                       Offence offence) const {
    const auto found = timings.find(key);
    if (found == timings.end() || !found->second.replied) return Clock::duration::zero();
    const Timing& last = found->second;
    // Undated bytes came with the reply: they show no lateness of their own.
    const Clock::duration own = arrived ? std::max<Clock::duration>(*arrived - last.replyEnd, {}) : Clock::duration{};
    if (offence == Offence::Bytes) return own;
    // A reply taken as a block behind: one that came later after its request
    // than the block after it came after it, as this one may be its own; it
    // counts how long after its request it came. An end, or what came with
    // the reply, shows no such gap: there the last reply must have come
    // later after its request than the proxy's quickest answer in this life,
    // and it counts how long after the reply before it came, as the block it
    // held back came with it or just before the end.
    Clock::duration behind = Clock::now() - last.behindAt <= BEHIND_KEPT ? last.behind : Clock::duration{};
    if (arrived && offence != Offence::End) {
        if (last.afterRequest > own + REPLY_SETTLE) behind = std::max(behind, last.afterRequest);
    } else if ((last.quickestBefore != Clock::duration::max() &&
                last.afterRequest > last.quickestBefore + REPLY_SETTLE) ||
               (last.backToBack && offence != Offence::End)) {
        // Or what came with a reply asked back to back with the one before:
        // it may be that one's late block, come as this one did.
        behind = std::max(behind, last.sinceLast);
    }
    // An end shows two gaps, the end's after the last reply and the last
    // reply's as a block behind; a watch of either catches the same again.
    if (offence == Offence::End && behind > Clock::duration::zero()) return std::min(own, behind);
    return std::max(own, behind);
}

void LineExchange::proven(const Priced& priced, bool byBlock, bool restart, const std::function<void()>& logFirst) {
    if (restart) {
        lastLifeEnded = child != nullptr && child->outputEnded();
        // Proven out of step, nothing it would still write is of use: it is
        // not given the grace to end by itself.
        if (child != nullptr) child->signal(SIGKILL);
        stop();
        restartAtOnce = true;
    }
    const Clock::time_point now = episodeClock();
    if (!episode.open) {
        logFirst();
        episode.open = true;
        episode.byBlock = false;
        episode.watches.clear();
        episode.catchesNotLogged = 0;
        episode.countedAt = now;
    } else {
        ++episode.catchesNotLogged;
    }
    for (const auto& [key, lateness] : priced) {
        if (episode.watches.size() >= MAX_TIMED_REQUESTS && episode.watches.count(key) == 0) continue;
        const Clock::duration sized = std::min<Clock::duration>(
            std::max<Clock::duration>(std::max<Clock::duration>(settleTime, REPLY_SETTLE), lateness * 3 / 2),
            MAX_WATCH);
        Clock::duration& watch = episode.watches[key];
        watch = std::max(watch, sized);
    }
    episode.byBlock = episode.byBlock || byBlock;
    episode.repliesInStep = 0;
    episode.lastProof = now;
    countCatchesIfDue();
}

void LineExchange::caughtOutOfStep(const std::string& what, const char* when, const std::string& request,
                                   const Priced& priced, bool byBlock, bool restart) {
    proven(priced, byBlock, restart, [&] {
        log.logError("%s %s %s %s: its replies were out of step, so %s", name.c_str(), what.c_str(), when,
                     logExcerpt(request).c_str(),
                     restart ? "it is restarted" : "the replies to what it names are watched");
    });
}

void LineExchange::inStep(const std::string& request) {
    if (!caught(request)) return;
    ++episode.repliesInStep;
    if (episode.repliesInStep < episode.fadeReplies || episodeClock() - episode.lastProof < episode.fadeTime) return;
    log.logInfo("%s stayed in step for %zu replies, so %s; it was caught out of step %zu more times in this "
                "episode since the last count",
                name.c_str(), episode.repliesInStep,
                program.timedWatch ? "its replies are no longer watched" : "its catches are told anew",
                episode.catchesNotLogged);
    episode.open = false;
    episode.watches.clear();
    // One that misbehaves again after its episode faded pays longer.
    episode.fadeReplies = std::min(episode.fadeReplies * 2, MAX_FADE_REPLIES);
    episode.fadeTime = std::min<Clock::duration>(episode.fadeTime * 2, MAX_FADE_TIME);
}

void LineExchange::countCatchesIfDue() {
    if (!episode.open || episode.catchesNotLogged == 0 || episodeClock() - episode.countedAt < CATCH_COUNT_EVERY)
        return;
    logCatchCount("in the last hour");
}

void LineExchange::logCatchCount(const char* since) {
    Clock::duration longest{};
    for (const auto& [key, watch] : episode.watches) longest = std::max(longest, watch);
    const std::string watched =
        program.timedWatch
            ? "; its replies stay watched for " +
                  std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) + " ms"
            : std::string();
    log.logWarning("%s was caught out of step %zu more times %s%s", name.c_str(), episode.catchesNotLogged, since,
                   watched.c_str());
    episode.catchesNotLogged = 0;
    episode.countedAt = episodeClock();
}

void LineExchange::failed(const std::string& request, const std::string& cause) {
    if (firstFailure(request)) log.logError("%s", cause.c_str());
    stop();
}

LineExchange::Sent LineExchange::ask(const std::string& request) {
    if (PollStop::begun()) {
        // No request once the stop has begun: the poll gives no sample.
        PollStop::cut();
        return Sent::Stopping;
    }
    countCatchesIfDue();
    const std::optional<Clock::time_point> arrived = idle.disarm();
    bool ended = false;
    bool wholeReply = false;
    std::vector<std::string> named;
    if (dropUnasked(ended, wholeReply, named)) {
        // Named, it is the proof of what it names; else of the last reply,
        // which it trails. Come with the proxy's end, it could not be taken
        // for a reply of that life: it is priced as the end.
        if (named.empty()) named.push_back(lastRequest);
        const Offence offence = ended ? Offence::End : wholeReply ? Offence::WholeReply : Offence::Bytes;
        Priced priced;
        for (const std::string& concerned : named) {
            const std::string key = keyOf(concerned);
            priced.emplace_back(key, latenessOf(key, ended ? std::nullopt : arrived, offence));
        }
        caughtOutOfStep("wrote unasked bytes", "before the request", request, priced);
    } else if (ended) {
        const int status = child->endStatus();
        if (endProves(answeredThisLife, status)) {
            // A proxy that served before and ended after a reply: it died, or
            // it wrote a late block that was taken for that reply and ended.
            const std::string key = keyOf(lastRequest);
            proven({{key, latenessOf(key, arrived, Offence::End)}}, false, true, [&] {
                log.logWarning("%s ended its output after its reply to the request %s (%s); it is started again and "
                               "its replies are watched",
                               name.c_str(), logExcerpt(lastRequest).c_str(),
                               ChildProcess::describeEnd(status).c_str());
            });
        } else {
            endedHarmlessly("after its reply to the request " + logExcerpt(lastRequest), answeredThisLife > 0,
                            status);
        }
    }
    if (!ensureRunning()) return Sent::NotRunning;
    sentAt = Clock::now();
    slowWarned = false;
    switch (child->writeLine(request)) {
        case ChildProcess::WriteResult::Ok:
            return Sent::Ok;
        case ChildProcess::WriteResult::Refused:
            return Sent::Refused;
        case ChildProcess::WriteResult::Failed:
            break;
    }
    // The program no longer reads: a later ask starts another past the gate.
    stop();
    return Sent::Failed;
}

LineExchange::Trailing LineExchange::caughtAfterReply(const std::string& request, Clock::duration watch) {
    if (child == nullptr || settleTime.count() == 0) return Trailing::None;
    const Clock::time_point until = timingOf(keyOf(request)).replyEnd + watch;
    // Bytes there as the reply ended came with it: they show no lateness.
    const bool foundAtOnce = watch == Clock::duration::zero() || child->hasBuffered();
    const std::string key = keyOf(request);
    std::string line;
    bool lineRead = false;
    // Bounded by the watch, and by a cap on the harmless lines met.
    for (int lines = 0; lines < SETTLE_MAX_LINES; ++lines) {
        if (!program.harmlessLine && child->hasBuffered()) break;
        switch (child->readLine(line, until, SETTLE_MAX_LINE)) {
            case ChildProcess::ReadResult::Line:
                if (program.harmlessLine && program.harmlessLine(line)) continue;
                lineRead = true;
                break;
            case ChildProcess::ReadResult::TimedOut:
                // A piece without its line feed may still become a harmless line.
                if (program.harmlessLine || !child->hasBuffered()) return Trailing::None;
                break;
            case ChildProcess::ReadResult::End: {
                const int status = child->endStatus();
                // This reply counts: a proxy that answers once and ends keeps it.
                if (!endProves(answeredThisLife + 1, status)) {
                    endedHarmlessly("right after its reply to the request " + logExcerpt(request), true, status);
                    return Trailing::None;
                }
                // A long-lived proxy that ends right after a reply may have
                // written a late block there and gone.
                caughtOutOfStep("ended its output", "right after its reply to the request", request,
                                {{key, latenessOf(key, Clock::now(), Offence::End)}}, false);
                return Trailing::End;
            }
            case ChildProcess::ReadResult::Failed:
                // Nothing more came: the next request finds out whether it has gone.
                return Trailing::None;
            case ChildProcess::ReadResult::TooLong:
                break;
        }
        break;
    }
    const std::optional<Clock::time_point> arrived =
        foundAtOnce ? std::nullopt : std::optional<Clock::time_point>(Clock::now());
    bool wholeReply = !program.terminator || (lineRead && program.terminator(line));
    forEachLineOf(child->takeUnread(false),
                  [&](std::string_view more) { wholeReply = wholeReply || program.terminator(more); });
    caughtOutOfStep("wrote more", "right after its reply to the request", request,
                    {{key, latenessOf(key, arrived, wholeReply ? Offence::WholeReply : Offence::Bytes)}});
    return Trailing::Bytes;
}

std::string LineExchange::failureText(const Result& result, const Rules& rules) {
    switch (result.outcome) {
        case Outcome::Reply:
            return "";
        case Outcome::Broken:
            return "the reply was unusable";
        case Outcome::Cut:
            return result.lines == 0 ? "the proxy had ended" : "the proxy ended before the end of its reply";
        case Outcome::NotSent:
            return "the proxy is not running; it is started again after the restart spacing";
        case Outcome::Gone:
            return "the proxy had ended";
        case Outcome::Refused:
            return "the request holds a line break";
        case Outcome::Dropped:
            break;
    }
    switch (result.cause) {
        case Cause::OutOfStep:
            return "the replies were out of step, so the proxy was restarted";
        case Cause::TooLarge:
            return "the reply exceeds " + std::string(rules.capText);
        case Cause::TimeLimit:
            return "no complete reply within " + millis(rules.timeLimit);
        case Cause::Silence:
            return "the reply paused for more than " + millis(rules.silence);
        case Cause::LineTooLong:
            return "a reply line is longer than " + std::to_string(rules.maxLine) + " bytes";
        case Cause::ReadFailed:
            return "the reply could not be read";
        case Cause::ProgramFailed:
        case Cause::None:
            break;
    }
    return "the proxy could not serve the request";
}

ChildProcess::ReadResult LineExchange::readLine(const std::string& request, std::string& line,
                                                Clock::time_point deadline, std::size_t maxLine) {
    if (child == nullptr) return ChildProcess::ReadResult::End;
    for (;;) {
        const bool warn = !slowWarned && slowReplyWarning.count() > 0;
        const Clock::time_point warnAt = sentAt + slowReplyWarning;
        const Clock::time_point until = warn ? std::min(deadline, warnAt) : deadline;
        const ChildProcess::ReadResult read = child->readLine(line, until, maxLine);
        if (read != ChildProcess::ReadResult::TimedOut || until >= deadline) return read;
        // A hung command holds every sensor behind this proxy: say so long
        // before the time limit ends the exchange.
        slowWarned = true;
        log.logWarning("The reply of %s to %s is still incomplete after %lld ms", name.c_str(),
                       logExcerpt(request).c_str(),
                       static_cast<long long>(slowReplyWarning.count()));
    }
}

LineExchange::Result LineExchange::exchange(const std::string& request, const Rules& rules) {
    const Clock::time_point began = Clock::now();
    askAgainAllowed = static_cast<bool>(rules.onAskAgain) && program.timedWatch;
    Result result = exchangeOnce(request, rules);
    // Where asking twice is harmless, a reply dropped for what trailed it is
    // asked again of the fresh proxy (the proof shows the proxy out of step,
    // not which block was the stray), and so is a fresh proxy's first reply
    // during an episode, which may be an answer the service behind it kept
    // over the proxy's lives.
    for (int again = 0; again < 2 && askAgainAllowed && (firstReplyDropped || droppedAfterReply); ++again) {
        const Clock::duration left = rules.timeLimit - (Clock::now() - began);
        if (left <= Clock::duration::zero()) break;
        rules.onAskAgain();
        Rules asked = rules;
        asked.timeLimit = left;
        result = exchangeOnce(request, asked);
    }
    askAgainAllowed = false;
    if (firstReplyDropped) {
        rules.onAskAgain();
        result.outcome = Outcome::Dropped;
        result.cause = Cause::TimeLimit;
    }
    return result;
}

LineExchange::Result LineExchange::exchangeOnce(const std::string& request, const Rules& rules) {
    firstReplyDropped = false;
    droppedAfterReply = false;
    Result result;
    switch (ask(request)) {
        case Sent::Ok:
            break;
        case Sent::Refused:
            result.outcome = Outcome::Refused;
            return result;
        case Sent::NotRunning:
        case Sent::Stopping:
            return result;
        case Sent::Failed:
            result.outcome = Outcome::Gone;
            return result;
    }
    const Clock::time_point deadline = sentAt + rules.timeLimit;
    const bool paced = rules.silence > Clock::duration::zero();
    std::string line;
    result.outcome = Outcome::Dropped;
    for (;;) {
        const Clock::time_point until = paced ? std::min(deadline, Clock::now() + rules.silence) : deadline;
        switch (readLine(request, line, until, rules.maxLine)) {
            case ChildProcess::ReadResult::Line:
                ++result.lines;
                countPollInput(line.size());
                switch (rules.onLine(line, child->lineEndedInLineFeed())) {
                    case Verdict::More:
                        continue;
                    case Verdict::Complete:
                        return endOfReply(request, Outcome::Reply, result);
                    case Verdict::Broken:
                        return endOfReply(request, Outcome::Broken, result);
                    case Verdict::Another: {
                        // It names what it answers: the proof of that request
                        // alone, and this one reads on for its own.
                        Priced priced;
                        for (const std::string& named : answeredAs(rules.another ? *rules.another : std::string())) {
                            if (named == request) continue;
                            const std::string key = keyOf(named);
                            priced.emplace_back(key, latenessOf(key, Clock::now(), Offence::WholeReply));
                        }
                        if (!priced.empty())
                            caughtOutOfStep("sent " + (rules.foreign ? *rules.foreign : std::string("another reply")),
                                            "while waiting for the reply to", request, priced, true, false);
                        continue;
                    }
                    case Verdict::Foreign: {
                        result.cause = Cause::OutOfStep;
                        // It may trail the last reply: both requests are concerned.
                        // Asked back to back, it may be the last reply's tail;
                        // after a pause it came after this request went out
                        // (before, it would have been found there).
                        const Clock::duration lateness =
                            sentAt - lastCheckEnd <= REPLY_SETTLE
                                ? latenessOf(keyOf(lastRequest), Clock::now(), Offence::WholeReply)
                                : Clock::duration::zero();
                        caughtOutOfStep("sent " + (rules.foreign ? *rules.foreign : std::string("a foreign block")),
                                        "while waiting for the reply to", request,
                                        {{keyOf(request), lateness}, {keyOf(lastRequest), lateness}});
                        return result;
                    }
                    case Verdict::TooLarge:
                        result.cause = Cause::TooLarge;
                        failed(request, "The reply of " + name + " to " + logExcerpt(request) + " exceeds " +
                                            std::string(rules.capText) +
                                            "; it is restarted");
                        return result;
                    case Verdict::Failed:
                        result.cause = Cause::ProgramFailed;
                        stop();
                        return result;
                }
                return result;
            case ChildProcess::ReadResult::End: {
                const int status = child->endStatus();
                if (result.lines == 0 && endProves(answeredThisLife, status))
                    return endedWhileWaiting(request, result, status);
                // It can never answer again: see endedHarmlessly for when
                // the next one starts.
                endedHarmlessly("while the request " + logExcerpt(request) + " waited", answeredThisLife > 0, status);
                result.outcome = Outcome::Cut;
                return result;
            }
            case ChildProcess::ReadResult::TimedOut:
                if (until < deadline) {
                    result.cause = Cause::Silence;
                    failed(request, name + " was silent for more than " + millis(rules.silence) +
                                        " in its reply to " + logExcerpt(request) + "; it is restarted");
                } else {
                    result.cause = Cause::TimeLimit;
                    failed(request, name + " did not complete its reply to " + logExcerpt(request) + " within " +
                                        millis(rules.timeLimit) + "; it is restarted");
                }
                return result;
            case ChildProcess::ReadResult::TooLong:
                result.cause = Cause::LineTooLong;
                failed(request, name + " sent a line longer than " + std::to_string(rules.maxLine) +
                                    " bytes in its reply to " + logExcerpt(request) + "; it is restarted");
                return result;
            case ChildProcess::ReadResult::Failed:
                result.cause = Cause::ReadFailed;
                failed(request, "Reading the reply of " + name + " to " + logExcerpt(request) + " failed: " +
                                    std::string(strerror(errno)) + "; it is restarted");
                return result;
        }
    }
}

LineExchange::Result LineExchange::endedWhileWaiting(const std::string& request, Result result, int status) {
    // The same proof as an end found before the request: it died, or the
    // reply before this request was a late block and it ended after it.
    const std::string key = keyOf(lastRequest);
    proven({{key, latenessOf(key, Clock::now(), Offence::End)}}, false, true, [&] {
        log.logWarning("%s ended its output while the request %s waited, after its reply to the request %s, which "
                       "may have been a late block (%s); it is started again and its replies are watched",
                       name.c_str(), logExcerpt(request).c_str(), logExcerpt(lastRequest).c_str(),
                       ChildProcess::describeEnd(status).c_str());
    });
    result.outcome = Outcome::Dropped;
    result.cause = Cause::OutOfStep;
    return result;
}

LineExchange::Result LineExchange::endOfReply(const std::string& request, Outcome outcome, Result result) {
    const Clock::time_point now = Clock::now();
    Timing& timing = timingOf(keyOf(request));
    // The reply before came later after its request than this one after it:
    // it may have been a block behind, and this the reply it held back.
    const Clock::duration sinceLast = timing.replied ? now - timing.checkEnd : Clock::duration::zero();
    const bool backToBack = timing.replied && sentAt - timing.checkEnd <= REPLY_SETTLE;
    if (timing.replied && timing.afterRequest > sinceLast + REPLY_SETTLE &&
        (timing.afterRequest >= timing.behind || now - timing.behindAt > BEHIND_KEPT)) {
        timing.behind = timing.afterRequest;
        timing.behindAt = now;
    }
    // A fresh proxy's first reply, to be asked again where the episode holds
    // a block the proxy wrote and the life before was stopped here rather
    // than ended by itself (an end alone shows no service that keeps its
    // answers, and a proxy whose lives end after an answer or two would give
    // none).
    firstReplyDropped =
        askAgainAllowed && answeredThisLife == 0 && caught(request) && episode.byBlock && !lastLifeEnded;
    if (PollStop::begun() && watchTime(request) > Clock::duration::zero()) {
        // The stop waits for no watch: an unchecked reply of a caught proxy is
        // no sample.
        PollStop::cut();
        result.outcome = Outcome::NotSent;
        return result;
    }
    // Set before the check, whose proof is priced by this reply.
    timing.quickestBefore =
        timing.replied ? std::min(timing.quickestBefore, timing.afterRequest) : Clock::duration::max();
    timing.replied = true;
    timing.replyEnd = now;
    timing.afterRequest = now - sentAt;
    timing.sinceLast = sinceLast;
    timing.backToBack = backToBack;
    const Trailing trailing = caughtAfterReply(request, watchTime(request));
    if (trailing != Trailing::None) {
        firstReplyDropped = false;
        // A reply dropped for bytes that trailed it is asked again; after an
        // end the next poll asks, as a proxy that ends is not started again
        // within the same poll.
        droppedAfterReply = trailing == Trailing::Bytes;
        result.outcome = Outcome::Dropped;
        result.cause = Cause::OutOfStep;
        return result;
    }
    timing.checkEnd = lastCheckEnd = Clock::now();
    // Between exchanges the pipe is watched, so what the proxy writes then
    // is dated and a proof priced by its own lateness (a proxy that guards
    // its own terminator pays no watch, so needs no date). A harmless line (a
    // tool's event) that comes first dates what follows it too early: a
    // lower bound, rare between replies.
    if (child != nullptr && program.timedWatch) idle.arm(child->replyFd());
    ++answeredThisLife;
    lastRequest = request;
    if (outcome == Outcome::Reply) {
        failing.erase(request);
        // A proxy that answers once and ends by design is one outage, not one a reply.
        if (answeredThisLife >= 2) endLogged = false;
        inStep(request);
    }
    result.outcome = outcome;
    return result;
}
