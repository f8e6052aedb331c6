#include "util/LineExchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

bool LineExchange::startableProgram(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

LineExchange::LineExchange(Logger& logger, std::string proxyName, Program prog, RestartGate restartGate)
    : log(logger), name(std::move(proxyName)), program(std::move(prog)), gate(std::move(restartGate)) {}

bool LineExchange::startReported() {
    child.reset();
    unaskedLogged = false;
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

std::size_t LineExchange::dropUnasked(const std::string& request) {
    if (child == nullptr) return 0;
    const std::size_t dropped = child->dropUnread(program.dropWholeLinesOnly);
    if (dropped > 0 && !unaskedLogged) {
        log.logError("Dropped %zu bytes that %s wrote unasked, before the request %s: its replies were out of step",
                     dropped, name.c_str(), request.c_str());
        unaskedLogged = true;
    }
    return dropped;
}

LineExchange::Sent LineExchange::send(const std::string& request) {
    if (child == nullptr) return Sent::NotRunning;
    dropUnasked(request);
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
    return Sent::Failed;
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
