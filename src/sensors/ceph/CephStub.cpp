#include "sensors/ceph/CephStub.h"

#include <cerrno>
#include <cstring>

#include "sensors/ProxyPaths.h"
#include "sensors/ceph/CephReplyParser.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/MemoryRelease.h"

namespace {

const char* const COMPONENT = "CephStub";

}  // namespace

SharedClient<CephStub>& CephStub::shared() {
    // Never destroyed: a sensor thread that outlives the stop may still release.
    static SharedClient<CephStub>* state = new SharedClient<CephStub>([refused = false]() mutable -> CephStub* {
        if (refused) return nullptr;  // the error was logged once
        CephStub* stub = create(proxyProgramPath(Cfg::CEPHRADOS));
        refused = stub == nullptr;
        return stub;
    });
    return *state;
}

CephStub* CephStub::create(const std::string& proxyExec, Logger* logTo, RestartGate::Now clock) {
    if (!LineExchange::startableProgram(proxyExec)) {
        LoggerStub own(COMPONENT);
        (logTo != nullptr ? logTo : &own)
            ->logError("CephProxy %s doesn't exist or is not executable. Pls check config", proxyExec.c_str());
        return nullptr;
    }
    return new CephStub(proxyExec, logTo, std::move(clock));
}

CephStub::CephStub(std::string path, Logger* logTo, RestartGate::Now clock)
    : logger(COMPONENT),
      log(logTo != nullptr ? logTo : &logger),
      proxyExec(std::move(path)),
      // Exactly the checked path, no search; its errors go to our standard error.
      proxy(*log, "ceph proxy " + proxyExec, LineExchange::Program({proxyExec}),
            RestartGate(std::chrono::seconds(2), std::move(clock))) {
    proxy.setStartFailureReport([this](int startErrno) {
        log->logError("Could not start ceph proxy %s: %s (%d)", proxyExec.c_str(), std::strerror(startErrno),
                      startErrno);
    });
    if (!proxy.startReported()) log->logError("Could not connect to ceph proxy.");
}

CephStub::~CephStub() = default;

std::string CephStub::executeQuery(const std::string& query) {
    std::lock_guard<std::mutex> guard(exchange);
    std::string reply;
    switch (proxy.ask(query)) {
        case LineExchange::Sent::Ok:
            break;
        case LineExchange::Sent::Refused:  // the query words are fixed one-liners
        case LineExchange::Sent::NotRunning:
        case LineExchange::Sent::Failed:  // a proxy that ended; the next exchange past the gate starts another
            return reply;
    }
    auto addLine = [&](std::string& line, bool lineFeed) {
        // Only a whole line "." ends the reply.
        if (lineFeed && isCephTerminator(line)) return LineExchange::Step::Complete;
        if (reply.size() + line.size() >= maxReply) return LineExchange::Step::Stop;
        reply.append(line).push_back('\n');
        return LineExchange::Step::More;
    };
    switch (proxy.readReply(query, ChildProcess::Clock::now() + timeLimit, MAX_REPLY_LINE, addLine)) {
        case LineExchange::Outcome::Complete:
            // More bytes right after the full stop: this reply may be an
            // earlier request's (the proxy is restarted, and that is logged).
            if (proxy.settled(query)) return reply;
            break;
        case LineExchange::Outcome::Ended:
            // The proxy has ended: what came before the end is all there
            // is; the next exchange past the gate starts another.
            disconnect();
            return reply;
        case LineExchange::Outcome::Stopped:
            log->logError("Reply of ceph proxy to %s exceeds %zu bytes; restarting it.", query.c_str(), maxReply);
            break;
        case LineExchange::Outcome::TimedOut:
            log->logError("No complete reply of ceph proxy to %s within %lld ms; restarting it.", query.c_str(),
                          static_cast<long long>(timeLimit.count()));
            break;
        case LineExchange::Outcome::TooLong:
            log->logError("Reply line of ceph proxy to %s exceeds %zu bytes; restarting it.", query.c_str(),
                          MAX_REPLY_LINE);
            break;
        case LineExchange::Outcome::Failed:
            log->logError("Could not read the reply of ceph proxy: %s", std::strerror(errno));
            break;
    }
    // The rest of this reply would be taken for the next one's: start afresh.
    disconnect();
    const std::size_t held = reply.capacity();
    std::string().swap(reply);
    releaseFreeMemoryAfter(held);
    return reply;
}
