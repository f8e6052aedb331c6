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

bool LineExchange::startReported() {
    // Before its pipe closes: the number may soon name another proxy's pipe.
    idle.disarm();
    child.reset();
    answeredThisLife = 0;
    sentThisLife = false;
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

bool LineExchange::dropUnasked(bool& ended) {
    ended = false;
    if (child == nullptr) return false;
    const bool keepPartLine = static_cast<bool>(program.harmlessLine);
    const std::string unread = child->takeUnread(keepPartLine);
    ended = child->outputEnded();
    if (!keepPartLine) return !unread.empty();
    bool outOfStep = false;
    forEachLineOf(unread, [&](std::string_view line) { outOfStep = outOfStep || !program.harmlessLine(line); });
    return outOfStep;
}

bool LineExchange::endProves(std::size_t answers) {
    if (!program.endIsProof || answers < 2 || child == nullptr) return false;
    // A proxy killed by a signal did not choose its moment: no late block is
    // to be feared from it.
    const int status = child->endStatus();
    return !(status >= 0 && WIFSIGNALED(status));
}

void LineExchange::endedHarmlessly(const std::string& when, bool served) {
    const int status = child != nullptr ? child->endStatus() : -1;
    const std::string how = ChildProcess::describeEnd(status);
    if (!served) unservedEnd = how;
    if (!endLogged && child != nullptr && (served || !program.clientTellsUnservedEnd)) {
        endLogged = true;
        log.logWarning("%s ended (%s) %s; it is started again", name.c_str(), how.c_str(), when.c_str());
    }
    stop();
    // Killed from outside after it served: no failure of its own, so no
    // restart spacing. One that ended by itself, or by a write to a peer
    // that had gone (SIGPIPE), is started again past the gate.
    restartAtOnce = served && status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) != SIGPIPE;
}

LineExchange::Clock::duration LineExchange::suspectLateness() const {
    // The last reply may have been a late block of the request before: it
    // came that long after the reply before it (not found before its request,
    // it came after any pause in between).
    return lastReplyEnd - replyEndBefore;
}

LineExchange::Clock::duration LineExchange::provenLateness() const {
    return std::max<Clock::duration>(Clock::now() - lastReplyEnd, suspectLateness());
}

LineExchange::Clock::duration LineExchange::foundBeforeRequestLateness(
    bool ended, std::optional<Clock::time_point> arrived) const {
    // Dated by the pipe's watch: the watch after the last reply must reach
    // that far. They may also be the true reply of a late block taken for
    // the last reply, when its request went out back to back with the reply
    // before (after a pause, that block's lateness would price the pause).
    if (arrived) {
        return std::max<Clock::duration>(*arrived - lastReplyEnd,
                                         lastReplyBackToBack ? suspectLateness() : Clock::duration::zero());
    }
    // Found at once after the last watch ended: it came in the watch's tail
    // or just after it, and dates as a proof seen now. After a pause it may
    // have come at any time: a block cannot be dated (the least watch), but
    // an end still dates the last reply it may have followed as a late block.
    if (sentThisLife && Clock::now() - watchEnded <= settleTime) return provenLateness();
    return ended ? suspectLateness() : Clock::duration::zero();
}

void LineExchange::proven(Clock::duration lateness, const std::function<void()>& logFirst) {
    const Clock::duration sized = std::min<Clock::duration>(
        std::max<Clock::duration>(settleTime, lateness * 3 / 2), MAX_WATCH);
    if (!episode.open) {
        logFirst();
        episode.open = true;
        episode.watch = sized;
        episode.catchesNotLogged = 0;
        episode.countedAt = Clock::now();
    } else {
        ++episode.catchesNotLogged;
        episode.watch = std::max(episode.watch, sized);
    }
    episode.repliesInStep = 0;
    episode.lastProof = Clock::now();
    stop();
    restartAtOnce = true;
}

void LineExchange::caughtOutOfStep(const std::string& what, const char* when,
                                   const std::string& request, Clock::duration lateness) {
    proven(lateness, [&] {
        log.logError("%s %s %s %s: its replies were out of step, so it is restarted", name.c_str(), what.c_str(),
                     when, logExcerpt(request).c_str());
    });
}

void LineExchange::inStep() {
    if (!episode.open) return;
    ++episode.repliesInStep;
    const Clock::time_point now = Clock::now();
    if (episode.repliesInStep >= episode.fadeReplies && now - episode.lastProof >= episode.fadeTime) {
        log.logInfo("%s stayed in step for %zu replies, so its replies are no longer watched; it was caught out of "
                    "step %zu more times in this episode since the last count",
                    name.c_str(), episode.repliesInStep, episode.catchesNotLogged);
        episode.open = false;
        episode.watch = Clock::duration::zero();
        // One that misbehaves again after its watch faded is watched longer.
        episode.fadeReplies = std::min(episode.fadeReplies * 2, MAX_FADE_REPLIES);
        episode.fadeTime = std::min<Clock::duration>(episode.fadeTime * 2, MAX_FADE_TIME);
    } else if (episode.catchesNotLogged > 0 && now - episode.countedAt >= CATCH_COUNT_EVERY) {
        log.logWarning("%s was caught out of step %zu more times in the last hour; its replies stay watched for %lld "
                       "ms",
                       name.c_str(), episode.catchesNotLogged,
                       static_cast<long long>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(episode.watch).count()));
        episode.catchesNotLogged = 0;
        episode.countedAt = now;
    }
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
    const std::optional<Clock::time_point> arrived = idle.disarm();
    bool ended = false;
    if (dropUnasked(ended)) {
        caughtOutOfStep("wrote unasked bytes", "before the request", request,
                        foundBeforeRequestLateness(false, arrived));
    } else if (ended && endProves(answeredThisLife)) {
        // A proxy that served before and ended after a reply: it died, or it
        // wrote a late block that was taken for that reply and ended.
        proven(foundBeforeRequestLateness(true, arrived), [&] {
            log.logWarning("%s ended its output after its reply to the request %s (%s); it is started again and its "
                           "replies are watched",
                           name.c_str(), logExcerpt(lastRequest).c_str(),
                           ChildProcess::describeEnd(child->endStatus()).c_str());
        });
    } else if (ended) {
        endedHarmlessly("after its reply to the request " + logExcerpt(lastRequest), answeredThisLife > 0);
    }
    if (!ensureRunning()) return Sent::NotRunning;
    sentAt = Clock::now();
    slowWarned = false;
    switch (child->writeLine(request)) {
        case ChildProcess::WriteResult::Ok:
            sentThisLife = true;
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

bool LineExchange::caughtAfterReply(const std::string& request) {
    if (child == nullptr || settleTime.count() == 0) return false;
    const Clock::time_point until = lastReplyEnd + watchTime();
    // Bytes there as the reply ended came in the same read, or before it was
    // done: dated only to within the exchange, whose length bounds them.
    const bool foundAtOnce = !watching() || child->hasBuffered();
    std::string line;
    // Bounded by the watch, and by a cap on the harmless lines met.
    for (int lines = 0; lines < SETTLE_MAX_LINES; ++lines) {
        if (!program.harmlessLine && child->hasBuffered()) break;
        switch (child->readLine(line, until, SETTLE_MAX_LINE)) {
            case ChildProcess::ReadResult::Line:
                if (program.harmlessLine && program.harmlessLine(line)) continue;
                break;
            case ChildProcess::ReadResult::TimedOut:
                // A piece without its line feed may still become a harmless line.
                if (program.harmlessLine || !child->hasBuffered()) return false;
                break;
            case ChildProcess::ReadResult::End:
                // This reply counts: a proxy that answers once and ends keeps it.
                if (!endProves(answeredThisLife + 1)) {
                    endedHarmlessly("right after its reply to the request " + logExcerpt(request), true);
                    return false;
                }
                // A long-lived proxy that ends right after a reply may have
                // written a late block there and gone.
                caughtOutOfStep("ended its output", "right after its reply to the request", request,
                                provenLateness());
                return true;
            case ChildProcess::ReadResult::Failed:
                // Nothing more came: the next request finds out whether it has gone.
                return false;
            case ChildProcess::ReadResult::TooLong:
                break;
        }
        break;
    }
    const Clock::duration lateness =
        foundAtOnce ? std::max<Clock::duration>(provenLateness(), Clock::now() - sentAt) : provenLateness();
    caughtOutOfStep("wrote more", "right after its reply to the request", request, lateness);
    return true;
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
                    case Verdict::Foreign:
                        result.cause = Cause::OutOfStep;
                        caughtOutOfStep("sent " + (rules.foreign ? *rules.foreign : std::string("a foreign block")),
                                        "while waiting for the reply to", request, provenLateness());
                        return result;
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
            case ChildProcess::ReadResult::End:
                if (result.lines == 0 && endProves(answeredThisLife)) return endedWhileWaiting(request, result);
                // It can never answer again: see endedHarmlessly for when
                // the next one starts.
                endedHarmlessly("while the request " + logExcerpt(request) + " waited", answeredThisLife > 0);
                result.outcome = Outcome::Cut;
                return result;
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

LineExchange::Result LineExchange::endedWhileWaiting(const std::string& request, Result result) {
    // The same proof as an end found before the request: it died, or the
    // reply before this request was a late block and it ended after it.
    proven(provenLateness(), [&] {
        log.logWarning("%s ended its output while the request %s waited, after its reply to the request %s, which "
                       "may have been a late block (%s); it is started again and its replies are watched",
                       name.c_str(), logExcerpt(request).c_str(), logExcerpt(lastRequest).c_str(),
                       ChildProcess::describeEnd(child->endStatus()).c_str());
    });
    result.outcome = Outcome::Dropped;
    result.cause = Cause::OutOfStep;
    return result;
}

LineExchange::Result LineExchange::endOfReply(const std::string& request, Outcome outcome, Result result) {
    // A fresh proxy's first reply follows no request of its own before it:
    // it cannot be a late block, whatever trails it.
    const bool lifesFirst = answeredThisLife == 0;
    const Clock::time_point now = Clock::now();
    replyEndBefore = lifesFirst ? now : lastReplyEnd;
    lastReplyEnd = now;
    lastReplyBackToBack = !lifesFirst && sentAt - watchEnded <= settleTime;
    if (PollStop::begun() && watching()) {
        // The stop waits for no watch: an unchecked reply of a caught proxy is
        // no sample.
        PollStop::cut();
        result.outcome = Outcome::NotSent;
        return result;
    }
    if (caughtAfterReply(request)) {
        if (lifesFirst && outcome == Outcome::Reply) {
            lastRequest = request;
            result.outcome = outcome;
            return result;
        }
        result.outcome = Outcome::Dropped;
        result.cause = Cause::OutOfStep;
        return result;
    }
    watchEnded = Clock::now();
    // A harmless line (a tool's event) that comes first dates what follows
    // it too early: a lower bound, rare between replies.
    if (program.timedWatch && child != nullptr) idle.arm(child->replyFd());
    ++answeredThisLife;
    lastRequest = request;
    if (outcome == Outcome::Reply) {
        failing.erase(request);
        // A proxy that answers once and ends by design is one outage, not one a reply.
        if (answeredThisLife >= 2) endLogged = false;
        inStep();
    }
    result.outcome = outcome;
    return result;
}
