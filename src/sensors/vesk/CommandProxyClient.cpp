#include "sensors/vesk/CommandProxyClient.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

bool CommandProxyClient::usableProgram(const std::string& path) {
    struct stat info {};
    return !path.empty() && access(path.c_str(), R_OK | X_OK) == 0 && stat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

CommandProxyClient::CommandProxyClient(const CommandProxySpec& proxySpec, std::string path,
                                       std::unique_ptr<Logger> logger, NowFn clock)
    : spec(proxySpec), proxyPath(std::move(path)), log(std::move(logger)), restartGate(RESTART_SPACING, std::move(clock)) {
    connect();
}

bool CommandProxyClient::connect() {
    restartGate.mark();
    int startErrno = 0;
    child = ChildProcess::start({proxyPath}, ChildProcess::ErrorOutput::Inherit, startErrno);
    if (child != nullptr) return true;
    // What the proxy's own child side would have said, on the daemon's standard error.
    fprintf(stderr, "Could not execute %s! %s\n", proxyPath.c_str(), strerror(startErrno));
    return false;
}

std::unique_ptr<CommandProxyClient::Lines> CommandProxyClient::executeCmd(const std::string& request) {
    if (child == nullptr) {
        if (!restartGate.mayStart()) return nullptr;
        if (!connect()) return nullptr;
    }
    switch (child->writeLine(request)) {
        case ChildProcess::WriteResult::Ok:
            break;
        case ChildProcess::WriteResult::Refused:
            // It would reach the proxy as two requests and put every later reply out of step.
            log->logError("Refused request holding a line feed or carriage return (%zu bytes)", request.size());
            return nullptr;
        case ChildProcess::WriteResult::Failed:
            disconnect();
            return nullptr;
    }
    auto reply = std::make_unique<Lines>();
    const Clock::time_point deadline = Clock::now() + exchangeTimeLimit;
    std::string line;
    std::size_t replyBytes = 0;
    for (;;) {
        switch (child->readLine(line, deadline, MAX_REPLY_LINE)) {
            case ChildProcess::ReadResult::Line:
                if (line == spec.endMarker) return reply;
                // What the line holds in memory: a flood of short lines
                // costs far more than its bytes of text.
                replyBytes += line.size() + sizeof(std::string);
                if (replyBytes > maxReplyBytes) {
                    log->logError("Reply to %s exceeds %zu bytes: %s is restarted", request.c_str(), maxReplyBytes,
                                  spec.programName);
                    break;
                }
                line.push_back('\n');  // every line before the marker ended in one
                reply->push_back(std::move(line));
                line.clear();
                continue;
            case ChildProcess::ReadResult::End:
                log->logError("Couldn't parse output from %s %s!", spec.replyName, request.c_str());
                break;
            case ChildProcess::ReadResult::TimedOut:
                log->logError("No complete reply to %s within %lld ms: %s is restarted", request.c_str(),
                              static_cast<long long>(exchangeTimeLimit.count()), spec.programName);
                break;
            case ChildProcess::ReadResult::TooLong:
                log->logError("Reply to %s holds a line longer than %zu bytes", request.c_str(), MAX_REPLY_LINE);
                break;
            case ChildProcess::ReadResult::Failed:
                log->logError("Reading the reply to %s failed: %s", request.c_str(), strerror(errno));
                break;
        }
        // The rest of this reply would be taken for the next one's: start afresh.
        disconnect();
        return nullptr;
    }
}
