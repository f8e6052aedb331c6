#include "util/LineExchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/LogExcerpt.h"
#include "util/MemoryRelease.h"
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

void LineExchange::restartWatched() {
    // For the daemon's life: a proxy that wrote out of step once may do so
    // now and then, and a watch that faded would let that through.
    watchedForLife = true;
    stop();
    restartAtOnce = true;
}

void LineExchange::caughtOutOfStep(const std::string& blamed, const std::string& what, const char* when,
                                   const std::string& request) {
    // No counts in the text: the logger folds a repeated line.
    if (firstFailure(blamed)) {
        log.logError("%s %s %s %s: its replies were out of step, so it is restarted", name.c_str(), what.c_str(),
                     when, logExcerpt(request).c_str());
    }
    restartWatched();
}

void LineExchange::failed(const std::string& request, const std::string& cause) {
    if (firstFailure(request)) log.logError("%s", cause.c_str());
    stop();
}

LineExchange::Sent LineExchange::ask(const std::string& request) {
    bool ended = false;
    if (dropUnasked(ended)) {
        // They came at most this long after the request before.
        if (sentThisLife) noteLateness(lastRequest, sentAt, firstOfLife);
        caughtOutOfStep(lastRequest, "wrote unasked bytes", "before the request", request);
    } else if (ended && answeredThisLife >= 2) {
        // A proxy that served before and ended after a reply: it died, or it
        // wrote a late block that was taken for that reply and ended. Only a
        // watch for good keeps the next such block out.
        if (firstFailure(lastRequest)) {
            log.logWarning("%s ended its output after its reply to the request %s; it is started again and its "
                           "replies are watched",
                           name.c_str(), logExcerpt(lastRequest).c_str());
        }
        restartWatched();
    }
    if (!ensureRunning()) return Sent::NotRunning;
    sentAt = Clock::now();
    firstOfLife = !sentThisLife;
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

void LineExchange::noteAnswerTime(const std::string& request, Clock::duration answerTime) {
    if (answerTimes.size() >= MAX_TIMED_REQUESTS && answerTimes.count(request) == 0) answerTimes.clear();
    AnswerTimes& times = answerTimes[request];
    times.ring[times.next] = answerTime;
    times.next = (times.next + 1) % ANSWER_WINDOW;
}

void LineExchange::noteLateness(const std::string& request, Clock::time_point from, bool fromFirstOfLife) {
    if (!fromFirstOfLife) noteAnswerTime(request, Clock::now() - from);
}

LineExchange::Clock::duration LineExchange::watchFor() const {
    // A late block taken for a reply is followed by the true reply about one
    // answer time after the request, so the watch lasts at least the settle
    // time and half again the longest answer or lateness this proxy has shown
    // over a long window of each of its requests (up to SETTLE_MAX_EXTRA
    // more): a late block either lands in the watch after the reply it
    // trails, or is followed by the true reply inside the watch of the reply
    // it was taken for. Every request's watch is that long, since the block
    // taken may be a stale one that came early in another request's slow
    // exchange; and a request answered slowly now and then keeps the long
    // watch between its slow answers.
    Clock::duration longest = Clock::duration::zero();
    for (const auto& times : answerTimes)
        longest = std::max(longest, *std::max_element(times.second.ring.begin(), times.second.ring.end()));
    return std::min<Clock::duration>(std::max<Clock::duration>(settleTime, longest * 3 / 2),
                                     settleTime + SETTLE_MAX_EXTRA);
}

bool LineExchange::caughtAfterReply(const std::string& request) {
    if (child == nullptr || settleTime.count() == 0) return false;
    const Clock::time_point until = Clock::now() + (watching() ? watchFor() : Clock::duration::zero());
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
                if (answeredThisLife == 0) {
                    // A proxy that answers once and ends: its reply stands.
                    stop();
                    return false;
                }
                // A long-lived proxy that ends right after a reply may have
                // written a late block there and gone.
                caughtOutOfStep(request, "ended its output", "right after its reply to the request", request);
                return true;
            case ChildProcess::ReadResult::Failed:
                // Nothing more came: the next request finds out whether it has gone.
                return false;
            case ChildProcess::ReadResult::TooLong:
                break;
        }
        break;
    }
    noteLateness(request, sentAt, firstOfLife);
    caughtOutOfStep(request, "wrote more", "right after its reply to the request", request);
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
                        caughtOutOfStep(request,
                                        "sent " + (rules.foreign ? *rules.foreign : std::string("a foreign block")),
                                        "while waiting for the reply to", request);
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
                if (result.lines == 0 && answeredThisLife >= 2 && program.timedWatch)
                    return endedWhileWaiting(request, result);
                // It can never answer again; the next request starts another past the gate.
                stop();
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
    // reply before this request was a late block and it ended after it. Its
    // time is not counted: a proxy that died would be watched long for good.
    if (firstFailure(lastRequest)) {
        log.logWarning("%s ended its output while the request %s waited, after its reply to the request %s, which "
                       "may have been a late block; it is started again and its replies are watched",
                       name.c_str(), logExcerpt(request).c_str(), logExcerpt(lastRequest).c_str());
    }
    restartWatched();
    result.outcome = Outcome::Dropped;
    result.cause = Cause::OutOfStep;
    return result;
}

LineExchange::Result LineExchange::endOfReply(const std::string& request, Outcome outcome, Result result) {
    noteLateness(request, sentAt, firstOfLife);
    if (caughtAfterReply(request)) {
        result.outcome = Outcome::Dropped;
        result.cause = Cause::OutOfStep;
        return result;
    }
    ++answeredThisLife;
    lastRequest = request;
    if (outcome == Outcome::Reply) failing.erase(request);
    result.outcome = outcome;
    return result;
}
