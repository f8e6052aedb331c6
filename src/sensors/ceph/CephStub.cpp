#include "sensors/ceph/CephStub.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sensors/SensorCtrl.h"
#include "sensors/ceph/CephReplyParser.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"

namespace {

const char* const COMPONENT = "CephStub";

std::string configuredProxy() {
    std::string path;
    if (SensorCtrl::config != nullptr) SensorCtrl::config->getParamStore().getString(Cfg::CEPHRADOS, path);
    return path;
}

}  // namespace

SharedClient<CephStub>& CephStub::shared() {
    // Never destroyed: a sensor thread that outlives the stop may still release.
    static SharedClient<CephStub>* state = new SharedClient<CephStub>([refused = false]() mutable -> CephStub* {
        if (refused) return nullptr;  // the error was logged once
        CephStub* stub = create(configuredProxy());
        refused = stub == nullptr;
        return stub;
    });
    return *state;
}

CephStub* CephStub::create(const std::string& proxyExec, Logger* logTo, RestartGate::Now clock) {
    if (proxyExec.empty() || ::access(proxyExec.c_str(), R_OK | X_OK) != 0) {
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
      gate(std::chrono::seconds(2), std::move(clock)) {
    if (!connect()) log->logError("Could not connect to ceph proxy.");
}

CephStub::~CephStub() = default;

bool CephStub::connect() {
    gate.mark();
    int startErrno = 0;
    // Exactly the checked path, no search; its errors go to our standard error.
    child = ChildProcess::start({proxyExec}, ChildProcess::ErrorOutput::Inherit, startErrno);
    if (child == nullptr)
        log->logError("Could not start ceph proxy %s: %s (%d)", proxyExec.c_str(), std::strerror(startErrno),
                     startErrno);
    return child != nullptr;
}

std::string CephStub::executeQuery(const std::string& query) {
    std::lock_guard<std::mutex> guard(exchange);
    std::string reply;
    if (child == nullptr && (!gate.mayStart() || !connect())) return reply;
    if (child->writeLine(query) != ChildProcess::WriteResult::Ok) {
        // A proxy that ended shows here; the next exchange past the gate starts another.
        disconnect();
        return reply;
    }
    const ChildProcess::Clock::time_point deadline = ChildProcess::Clock::now() + timeLimit;
    std::string line;
    for (;;) {
        switch (child->readLine(line, deadline, MAX_REPLY_LINE)) {
            case ChildProcess::ReadResult::Line:
                if (isCephTerminator(line)) return reply;
                if (reply.size() + line.size() >= MAX_REPLY) {
                    log->logError("Reply of ceph proxy to %s exceeds %zu bytes; restarting it.", query.c_str(),
                                 MAX_REPLY);
                    break;
                }
                reply.append(line).push_back('\n');
                continue;
            case ChildProcess::ReadResult::End:
                // The proxy has ended: what came before the end is all there
                // is; the next exchange past the gate starts another.
                disconnect();
                return reply;
            case ChildProcess::ReadResult::TimedOut:
                log->logError("No complete reply of ceph proxy to %s within %lld ms; restarting it.", query.c_str(),
                             static_cast<long long>(timeLimit.count()));
                break;
            case ChildProcess::ReadResult::TooLong:
                log->logError("Reply line of ceph proxy to %s exceeds %zu bytes; restarting it.", query.c_str(),
                             MAX_REPLY_LINE);
                break;
            case ChildProcess::ReadResult::Failed:
                log->logError("Could not read the reply of ceph proxy: %s", std::strerror(errno));
                break;
        }
        // The rest of this reply would be taken for the next one's: start afresh.
        disconnect();
        return std::string();
    }
}
