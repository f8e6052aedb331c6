#include "sensors/GenericStub.h"

#include <cerrno>
#include <cstring>

#include "sensors/CommandText.h"
#include "sensors/GenericParser.h"
#include "util/LoggerBackend.h"
#include "util/string_util.h"

namespace {

// The logger's name: the command's base name, or "GenericStub" when it has none.
std::string loggerName(const std::string& proxyCmd) {
    const std::string::size_type slash = proxyCmd.rfind('/');
    std::string base = slash == std::string::npos ? proxyCmd : proxyCmd.substr(slash + 1);
    return base.empty() ? "GenericStub" : base;
}

}  // namespace

GenericStub::GenericStub(const std::string& logName, const std::string& pExec, const std::string& pArgs,
                         const Settings& s)
    : settings(s),
      log(s.makeLogger ? s.makeLogger(logName) : std::make_shared<LoggerStub>(logName)),
      proxyExec(pExec),
      proxyArgs(pArgs) {
    if (!LineExchange::startableProgram(proxyExec)) {
        log->logError("Proxy %s doesn't exist or is not executable. Pls check config", proxyExec.c_str());
        proxyExec.clear();
        return;
    }
    // The path exactly as given, then the pieces between ";" (empty ones left out, none trimmed).
    LineExchange::Program program;
    program.argv.push_back(proxyExec);
    split(proxyArgs, ";", std::back_inserter(program.argv));
    program.errorOutput = ChildProcess::ErrorOutput::Join;
    program.settle = settings.settle;
    proxy = std::make_unique<LineExchange>(*log, proxyExec, std::move(program),
                                           RestartGate(settings.restartSpacing, settings.clock));
    proxy->setStartFailureReport([this](int startErrno) {
        log->logError("Could not start proxy %s: %s (%d)", proxyExec.c_str(), strerror(startErrno), startErrno);
    });
    if (!proxy->startReported()) log->logError("Could not connect to the proxy:%s", pExec.c_str());
}

GenericStub::~GenericStub() = default;

GenericStub* GenericStub::getInstance(std::string proxyCmd, std::string args) {
    return GenericStubRegistry::process().getInstance(proxyCmd, args);
}

void GenericStub::closeInstance(std::string proxyCmd, std::string args) {
    GenericStubRegistry::process().closeInstance(proxyCmd, args);
}

std::string GenericStub::getProxyId(std::string proxyCmd, std::string args) {
    return trim(proxyCmd) + "||" + trim(args);
}

void GenericStub::closeProxy() {
    if (proxy) proxy->stop();
}

pid_t GenericStub::proxyPid() {
    std::lock_guard<std::mutex> guard(instanceMutex);
    ChildProcess* child = proxy ? proxy->process() : nullptr;
    return child ? child->pid() : 0;
}

std::string GenericStub::executeQuery(const std::string& query) {
    std::lock_guard<std::mutex> guard(instanceMutex);
    std::string reply;
    if (!usable()) return reply;
    switch (proxy->ask(query)) {
        case LineExchange::Sent::Ok:
            break;
        case LineExchange::Sent::Refused:
            log->logError("Request to proxy %s holds a line break and is not sent", proxyExec.c_str());
            return reply;
        case LineExchange::Sent::NotRunning:
        case LineExchange::Sent::Failed:  // the proxy has gone; a later exchange starts another
            return reply;
    }
    if (!readReply(query, reply)) {
        closeProxy();
        // No part of a broken exchange reaches the records.
        std::string().swap(reply);
    }
    return reply;
}

bool GenericStub::readReply(const std::string& query, std::string& reply) {
    auto addLine = [&](std::string& line, bool) {
        line.resize(strnlen(line.c_str(), line.size()));  // a NUL ends the line's text
        reply += line;
        reply += '\n';
        if (CommandText::startsWith(line, GenericParser::RSPEND)) return LineExchange::Step::Complete;
        return reply.size() > settings.maxReply ? LineExchange::Step::Stop : LineExchange::Step::More;
    };
    switch (proxy->readReply(query, ChildProcess::Clock::now() + settings.exchangeLimit, settings.maxLine, addLine)) {
        case LineExchange::Outcome::Complete:
            // More bytes right after the end line: this reply may be an
            // earlier request's (the stub restarts the proxy and says so).
            return proxy->settled(query);
        case LineExchange::Outcome::Stopped:
            log->logError("Proxy %s sent more than %zu bytes without an end line; it is stopped", proxyExec.c_str(),
                          settings.maxReply);
            return false;
        case LineExchange::Outcome::Ended:
            // What came before the end is the reply. A proxy whose output has
            // ended can never answer again, and one that stays would take our
            // requests unread until a write blocks for good: it is stopped.
            closeProxy();
            return true;
        case LineExchange::Outcome::TimedOut:
            // A late reply would be taken for the answer to the next request.
            log->logError("Proxy %s did not complete its reply within %lld ms; it is stopped", proxyExec.c_str(),
                          static_cast<long long>(settings.exchangeLimit.count()));
            return false;
        case LineExchange::Outcome::TooLong:
            log->logError("Proxy %s sent a line longer than %zu bytes; it is stopped", proxyExec.c_str(),
                          settings.maxLine);
            return false;
        case LineExchange::Outcome::Failed:
            log->logError("Reading from proxy %s failed: %s", proxyExec.c_str(), strerror(errno));
            return false;
    }
    return false;
}

GenericStubRegistry::GenericStubRegistry(GenericStub::Settings s) : settings(std::move(s)) {}

GenericStubRegistry::~GenericStubRegistry() {
    for (auto& entry : proxyMap) delete entry.second.proxy;
}

GenericStubRegistry& GenericStubRegistry::process() {
    // Never destroyed: sensor threads that outlive the stop may still release.
    static GenericStubRegistry* registry = new GenericStubRegistry();
    return *registry;
}

GenericStub* GenericStubRegistry::getInstance(const std::string& proxyCmd, const std::string& args) {
    std::lock_guard<std::mutex> guard(mutex);
    const std::string id = GenericStub::getProxyId(proxyCmd, args);
    auto found = proxyMap.find(id);
    if (found != proxyMap.end()) {
        ++found->second.refCtr;
        return found->second.proxy;
    }
    std::unique_ptr<GenericStub> stub(new GenericStub(loggerName(proxyCmd), proxyCmd, args, settings));
    if (!stub->usable()) return nullptr;
    proxyMap[id] = {stub.get(), 1};
    return stub.release();
}

void GenericStubRegistry::closeInstance(const std::string& proxyCmd, const std::string& args) {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = proxyMap.find(GenericStub::getProxyId(proxyCmd, args));
    if (found == proxyMap.end() || --found->second.refCtr > 0) return;
    GenericStub* stub = found->second.proxy;
    {
        std::lock_guard<std::mutex> instance(stub->instanceMutex);
        stub->closeProxy();
    }
    delete stub;
    proxyMap.erase(found);
}

std::size_t GenericStubRegistry::size() {
    std::lock_guard<std::mutex> guard(mutex);
    return proxyMap.size();
}
