/*
 * Runs the Ceph proxy program and exchanges one query for one multi-line reply at a time. shared()
 * hands out a process-wide client that create() makes after checking the program path.
 * executeQuery passes its rules to the LineExchange, whose callbacks gather the lines into a local
 * string until the terminator line. Failures come back as an empty string, which the sensor sees
 * as a reply without records.
 */
#include "sensors/ceph/CephStub.h"

#include <cstring>

#include "sensors/ProxyPaths.h"
#include "sensors/ceph/CephReplyParser.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/LogExcerpt.h"
#include "util/PollStop.h"

namespace {

const char* const COMPONENT = "CephStub";

// Exactly the checked path, no search; its errors go to our standard error.
LineExchange::Program cephProgram(const std::string& path) {
    LineExchange::Program program({path});
    program.terminator = isCephTerminator;
    return program;
}

}  // namespace

SharedClient<CephStub>& CephStub::shared() {
    // Never destroyed: a sensor thread that outlives the stop may still release.
    static SharedClient<CephStub>* state = new SharedClient<CephStub>([refused = false]() mutable -> CephStub* {
        // The flag lives in the lambda, hence mutable. After one failed create, later calls get
        // null without checking the path again, even if the program appears meanwhile.
        if (refused) return nullptr;  // the error was logged once
        CephStub* stub = create(proxyProgramPath(Cfg::CEPHRADOS));
        refused = stub == nullptr;
        return stub;
    });
    return *state;
}

// Returns null for a path that cannot be started. The caller owns the new stub; with a null logTo
// the error goes to a temporary logger, as the stub's own does not exist yet.
CephStub* CephStub::create(const std::string& proxyExec, Logger* logTo, RestartGate::Now clock) {
    if (!LineExchange::startableProgram(proxyExec)) {
        LoggerStub own(COMPONENT);
        (logTo != nullptr ? logTo : &own)
            ->logError("CephProxy %s doesn't exist or is not executable. Pls check config",
                       logExcerpt(proxyExec).c_str());
        return nullptr;
    }
    return new CephStub(proxyExec, logTo, std::move(clock));
}

// proxy is built from *log and proxyExec, so both have to be initialised ahead of it.
CephStub::CephStub(std::string path, Logger* logTo, RestartGate::Now clock)
    : logger(COMPONENT),
      log(logTo != nullptr ? logTo : &logger),
      proxyExec(std::move(path)),
      proxy(*log, "ceph proxy " + proxyExec, cephProgram(proxyExec), RestartGate(std::chrono::seconds(2), std::move(clock))) {
    // The callback captures this, so the stub has to stay at its address while proxy can still
    // call it.
    proxy.setStartFailureReport([this](int startErrno) {
        log->logError("Could not start ceph proxy %s: %s (%d)", logExcerpt(proxyExec).c_str(), std::strerror(startErrno),
                      startErrno);
    });
    if (!proxy.startReported()) log->logError("Could not connect to ceph proxy.");
}

CephStub::~CephStub() = default;

std::string CephStub::executeQuery(const std::string& query) {
    // Lives to the end of the call, so the turn also covers reading the result and firstFailure.
    const std::unique_lock<std::mutex> turn = PollStop::takeTurn(exchange);
    std::string reply;
    LineExchange::Rules rules;
    rules.onLine = [&](std::string& line, bool lineFeed) {
        // Only a whole line "." ends the reply.
        if (lineFeed && isCephTerminator(line)) return LineExchange::Verdict::Complete;
        // The >= leaves room for the line feed added below: with a limit of 10 and 4 bytes held, a
        // line of 5 fills it exactly and one of 6 is refused.
        if (reply.size() + line.size() >= maxReply) return LineExchange::Verdict::TooLarge;
        reply.append(line).push_back('\n');
        return LineExchange::Verdict::More;
    };
    rules.maxLine = MAX_REPLY_LINE;
    rules.timeLimit = timeLimit;
    rules.capText = capText;
    // When the query is sent again the partial text has to go, or the reply would hold lines of
    // both attempts.
    rules.onAskAgain = [&reply] { reply.clear(); };
    const LineExchange::Result result = proxy.exchange(query, rules);
    // Reply and Cut return the gathered text; the other outcomes listed discard it, so a partial
    // reply is not taken for a whole one.
    switch (result.outcome) {
        case LineExchange::Outcome::Reply:
            return reply;
        case LineExchange::Outcome::Cut:
            // The proxy has ended: what came before the end is all there
            // is; the next exchange past the gate starts another.
            if (result.lines > 0 && proxy.firstFailure(query)) {
                log->logWarning("Ceph proxy ended its output before the end of its reply to %s; the lines it sent "
                                "are used",
                                logExcerpt(query).c_str());
            }
            return reply;
        case LineExchange::Outcome::Broken:
        case LineExchange::Outcome::Refused:  // the query words are fixed one-liners
        case LineExchange::Outcome::NotSent:
        case LineExchange::Outcome::Gone:
        case LineExchange::Outcome::Dropped:
            break;
    }
    return std::string();
}
