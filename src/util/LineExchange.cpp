#include "util/LineExchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/string_util.h"

bool LineExchange::startableProgram(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

LineExchange::LineExchange(Logger& logger, std::string proxyName, Program prog, RestartGate restartGate)
    : log(logger),
      name(std::move(proxyName)),
      program(std::move(prog)),
      gate(std::move(restartGate)),
      settleTime(program.settle) {}

bool LineExchange::startReported() {
    child.reset();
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
    return gate.mayStart() && startReported();
}

void LineExchange::stop() {
    // Through the child's pidfd, so a recycled pid is never hit.
    if (child != nullptr && program.stopSignal != 0) child->signal(program.stopSignal);
    child.reset();
}

bool LineExchange::dropUnasked() {
    if (child == nullptr) return false;
    const bool keepPartLine = static_cast<bool>(program.harmlessLine);
    const std::string unread = child->takeUnread(keepPartLine);
    if (!keepPartLine) return !unread.empty();
    bool outOfStep = false;
    forEachLineOf(unread, [&](std::string_view line) { outOfStep = outOfStep || !program.harmlessLine(line); });
    return outOfStep;
}

void LineExchange::restartOutOfStep(const char* what, const std::string& request) {
    if (!outOfStepLogged) {
        // No counts in the text: the logger folds a repeated line.
        log.logError("%s wrote %s the request %s: its replies were out of step, so it is restarted", name.c_str(),
                     what, request.c_str());
    }
    outOfStepLogged = program.outOfStepLoggedOncePerOutage;
    stop();
}

LineExchange::Sent LineExchange::ask(const std::string& request) {
    if (dropUnasked()) restartOutOfStep("unasked bytes before", request);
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

LineExchange::Clock::duration LineExchange::settleFor(const std::string& request, Clock::duration answerTime) {
    if (answerTimes.size() >= MAX_TIMED_REQUESTS && answerTimes.count(request) == 0) answerTimes.clear();
    // A slowly fading maximum: one quick answer does not shorten the watch.
    Clock::duration& typical = answerTimes[request];
    typical = std::max(answerTime, typical - typical / 8);
    if (settleTime.count() == 0) return Clock::duration::zero();
    return std::min<Clock::duration>(std::max<Clock::duration>(settleTime, typical * 3 / 2),
                                     settleTime + SETTLE_MAX_EXTRA);
}

bool LineExchange::settled(const std::string& request) {
    if (child == nullptr) return true;
    const Clock::time_point end = Clock::now();
    const Clock::time_point until = end + settleFor(request, end - sentAt);
    std::string line;
    // Bounded by the settle time, and by a cap on the harmless lines met.
    for (int lines = 0; lines < SETTLE_MAX_LINES; ++lines) {
        if (!program.harmlessLine && child->hasBuffered()) break;
        switch (child->readLine(line, until, SETTLE_MAX_LINE)) {
            case ChildProcess::ReadResult::Line:
                if (program.harmlessLine && program.harmlessLine(line)) continue;
                break;
            case ChildProcess::ReadResult::TimedOut:
                // A piece without its line feed may still become a harmless line.
                if (program.harmlessLine || !child->hasBuffered()) {
                    outOfStepLogged = false;
                    return true;
                }
                break;
            case ChildProcess::ReadResult::End:
            case ChildProcess::ReadResult::Failed:
                // Nothing more came: the next request finds out whether it has gone.
                outOfStepLogged = false;
                return true;
            case ChildProcess::ReadResult::TooLong:
                break;
        }
        break;
    }
    restartOutOfStep("more right after its reply to", request);
    return false;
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
        log.logWarning("The reply of %s to %s is still incomplete after %lld ms", name.c_str(), request.c_str(),
                       static_cast<long long>(slowReplyWarning.count()));
    }
}

LineExchange::Outcome LineExchange::readReply(const std::string& request, Clock::time_point deadline,
                                              std::size_t maxLine, const LineHandler& handler) {
    std::string line;
    for (;;) {
        switch (readLine(request, line, deadline, maxLine)) {
            case ChildProcess::ReadResult::Line:
                switch (handler(line, child->lineEndedInLineFeed())) {
                    case Step::More:
                        continue;
                    case Step::Complete:
                        return Outcome::Complete;
                    case Step::Stop:
                        return Outcome::Stopped;
                }
                continue;
            case ChildProcess::ReadResult::End:
                return Outcome::Ended;
            case ChildProcess::ReadResult::TimedOut:
                return Outcome::TimedOut;
            case ChildProcess::ReadResult::TooLong:
                return Outcome::TooLong;
            case ChildProcess::ReadResult::Failed:
                return Outcome::Failed;
        }
    }
}
