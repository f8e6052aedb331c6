#include "sensors/vesk/CommandProxyClient.h"

#include <cstdio>
#include <cstring>

#include "util/LogExcerpt.h"

namespace {

// What a reply line holds in memory: a flood of short lines costs far more
// than its bytes of text. A short text lives inside the string object.
std::size_t heldBytes(const std::string& line) {
    static const std::size_t inlineCapacity = std::string().capacity();
    return sizeof(std::string) + (line.capacity() > inlineCapacity ? line.capacity() + 1 : 0);
}

}  // namespace

LineExchange::Program CommandProxyClient::proxyProgram(const std::string& path) {
    LineExchange::Program program({path});
    // The proxy guards its own end marker (a command's line equal to it ends
    // the reply with the error line): only bytes readable at once after the
    // marker can show it out of step, so no reply end is watched for a time.
    program.timedWatch = false;
    program.endIsProof = false;
    return program;
}

CommandProxyClient::CommandProxyClient(const CommandProxySpec& proxySpec, std::string path,
                                       std::unique_ptr<Logger> logger, NowFn clock)
    : spec(proxySpec),
      proxyPath(std::move(path)),
      log(std::move(logger)),
      proxy(*log, spec.programName, proxyProgram(proxyPath), RestartGate(RESTART_SPACING, std::move(clock))) {
    proxy.setSlowReplyWarning(SLOW_REPLY_WARNING);
    proxy.setStartFailureReport([this](int startErrno) {
        // What the proxy's own child side would have said, on the daemon's standard error.
        fprintf(stderr, "Could not execute %s! %s\n", logExcerpt(proxyPath).c_str(), strerror(startErrno));
    });
    proxy.startReported();
}

std::unique_ptr<CommandProxyClient::Lines> CommandProxyClient::executeCmd(const std::string& request) {
    auto reply = std::make_unique<Lines>();
    std::size_t replyBytes = 0;
    LineExchange::Rules rules;
    rules.onLine = [&](std::string& line, bool lineFeed) {
        // The marker counts only as a whole line: one cut by the end of the
        // output is not the proxy's.
        if (lineFeed && line == spec.endMarker) return LineExchange::Verdict::Complete;
        if (lineFeed && line == spec.errorMarker) return LineExchange::Verdict::Broken;
        std::string kept;
        kept.reserve(line.size() + 1);
        kept.append(line);
        if (lineFeed) kept.push_back('\n');
        replyBytes += heldBytes(kept);
        if (replyBytes > maxReplyBytes) return LineExchange::Verdict::TooLarge;
        reply->push_back(std::move(kept));
        return LineExchange::Verdict::More;
    };
    rules.maxLine = MAX_REPLY_LINE;
    rules.timeLimit = exchangeTimeLimit;
    rules.capText = capText;
    switch (proxy.exchange(request, rules).outcome) {
        case LineExchange::Outcome::Reply:
            return reply;
        case LineExchange::Outcome::Broken:  // the proxy's error line: a command printed its marker
            log->logError("Couldn't parse output from %s %s!", spec.replyName, logExcerpt(request).c_str());
            break;
        case LineExchange::Outcome::Cut:  // the proxy ended: the exchange said how
            break;
        case LineExchange::Outcome::Refused:
            // It would reach the proxy as two requests and put every later reply out of step.
            log->logError("Refused request holding a line feed or carriage return (%zu bytes)", request.size());
            break;
        case LineExchange::Outcome::NotSent:
        case LineExchange::Outcome::Gone:
        case LineExchange::Outcome::Dropped:
            break;
    }
    return nullptr;
}
