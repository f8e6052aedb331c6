#include "sensors/vesk/CommandProxyClient.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/MemoryRelease.h"

namespace {

// What a reply line holds in memory: a flood of short lines costs far more
// than its bytes of text. A short text lives inside the string object.
std::size_t heldBytes(const std::string& line) {
    static const std::size_t inlineCapacity = std::string().capacity();
    return sizeof(std::string) + (line.capacity() > inlineCapacity ? line.capacity() + 1 : 0);
}

}  // namespace

CommandProxyClient::CommandProxyClient(const CommandProxySpec& proxySpec, std::string path,
                                       std::unique_ptr<Logger> logger, NowFn clock)
    : spec(proxySpec),
      proxyPath(std::move(path)),
      log(std::move(logger)),
      proxy(*log, spec.programName, LineExchange::Program({proxyPath}), RestartGate(RESTART_SPACING, std::move(clock))) {
    proxy.setSlowReplyWarning(SLOW_REPLY_WARNING);
    proxy.setStartFailureReport([this](int startErrno) {
        // What the proxy's own child side would have said, on the daemon's standard error.
        fprintf(stderr, "Could not execute %s! %s\n", proxyPath.c_str(), strerror(startErrno));
    });
    proxy.startReported();
}

std::unique_ptr<CommandProxyClient::Lines> CommandProxyClient::executeCmd(const std::string& request) {
    // The caller has freed the last reply by now: give a large one's memory back.
    releaseFreeMemoryAfter(lastReplyBytes);
    lastReplyBytes = 0;
    // Bytes before the request are the tail of an earlier reply (a command
    // printed a marker line of its own): every later reply would be its
    // predecessor's, so the exchange restarts the proxy first.
    switch (proxy.ask(request)) {
        case LineExchange::Sent::Ok:
            break;
        case LineExchange::Sent::Refused:
            // It would reach the proxy as two requests and put every later reply out of step.
            log->logError("Refused request holding a line feed or carriage return (%zu bytes)", request.size());
            return nullptr;
        case LineExchange::Sent::NotRunning:
        case LineExchange::Sent::Failed:  // the proxy has gone; a later exchange starts another
            return nullptr;
    }
    return readReply(request);
}

std::unique_ptr<CommandProxyClient::Lines> CommandProxyClient::readReply(const std::string& request) {
    auto reply = std::make_unique<Lines>();
    std::size_t replyBytes = 0;
    bool proxySaidBroken = false;
    auto addLine = [&](std::string& line, bool lineFeed) {
        // The marker counts only as a whole line: one cut by the end of the
        // output is not the proxy's.
        if (lineFeed && line == spec.endMarker) return LineExchange::Step::Complete;
        if (lineFeed && line == spec.errorMarker) {
            proxySaidBroken = true;
            return LineExchange::Step::Complete;
        }
        std::string kept;
        kept.reserve(line.size() + 1);
        kept.append(line);
        if (lineFeed) kept.push_back('\n');
        replyBytes += heldBytes(kept);
        if (replyBytes > maxReplyBytes) return LineExchange::Step::Stop;
        reply->push_back(std::move(kept));
        return LineExchange::Step::More;
    };
    const LineExchange::Outcome outcome =
        proxy.readReply(request, Clock::now() + exchangeTimeLimit, MAX_REPLY_LINE, addLine);
    if (outcome == LineExchange::Outcome::Complete) {
        // Bytes right after the marker: this reply may be an earlier one's
        // (the proxy restarts and says so). Only the proxy's error line
        // tells a command's marker line that comes later.
        const bool inStep = proxy.settled(request);
        if (inStep && !proxySaidBroken) {
            lastReplyBytes = replyBytes;
            return reply;
        }
        if (proxySaidBroken) log->logError("Couldn't parse output from %s %s!", spec.replyName, request.c_str());
        reply.reset();
        releaseFreeMemoryAfter(replyBytes);
        return nullptr;
    }
    switch (outcome) {
        case LineExchange::Outcome::Complete:
            break;
        case LineExchange::Outcome::Stopped:
            log->logError("Reply to %s exceeds %zu bytes: %s is restarted", request.c_str(), maxReplyBytes,
                          spec.programName);
            break;
        case LineExchange::Outcome::Ended:
            log->logError("Couldn't parse output from %s %s!", spec.replyName, request.c_str());
            break;
        case LineExchange::Outcome::TimedOut:
            log->logError("No complete reply to %s within %lld ms: %s is restarted", request.c_str(),
                          static_cast<long long>(exchangeTimeLimit.count()), spec.programName);
            break;
        case LineExchange::Outcome::TooLong:
            log->logError("Reply to %s holds a line longer than %zu bytes", request.c_str(), MAX_REPLY_LINE);
            break;
        case LineExchange::Outcome::Failed:
            log->logError("Reading the reply to %s failed: %s", request.c_str(), strerror(errno));
            break;
    }
    // The rest of this reply would be taken for the next one's: start afresh.
    disconnect();
    reply.reset();
    releaseFreeMemoryAfter(replyBytes);
    return nullptr;
}
