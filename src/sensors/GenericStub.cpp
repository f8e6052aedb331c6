/*
 * Runs proxy programs that answer line requests, and shares one running proxy among the sensors
 * that name the same command and arguments. A sensor takes a stub through getInstance, sends
 * queries with executeQuery and gives the stub back with closeInstance, once per successful take.
 * The registry counts users under its own lock, while the stub's instance lock keeps a query, a
 * pid lookup and the final stop apart. LineExchange does the talking to the process; the code here
 * gathers the reply lines, decides when a reply is complete and turns the outcome into text or an
 * empty string.
 */
#include "sensors/GenericStub.h"

#include <cstring>

#include "sensors/CommandText.h"
#include "sensors/GenericParser.h"
#include "util/LogExcerpt.h"
#include "util/LoggerBackend.h"
#include "util/PollStop.h"
#include "util/string_util.h"

namespace {

// The logger's name: the command's base name, or "GenericStub" when it has none.
std::string loggerName(const std::string& proxyCmd) {
    // "/opt/x/probe" gives "probe"; a command ending in "/" leaves an empty base and so gets the
    // fallback name.
    const std::string::size_type slash = proxyCmd.rfind('/');
    std::string base = slash == std::string::npos ? proxyCmd : proxyCmd.substr(slash + 1);
    return base.empty() ? "GenericStub" : base;
}

}  // namespace

GenericStub::GenericStub(const std::string& logName, const std::string& pExec, const std::string& pArgs,
                         const Settings& s)
    : settings(s),
      capText(LineExchange::bytesCapText(s.maxReply)),
      log(s.makeLogger ? s.makeLogger(logName) : std::make_shared<LoggerStub>(logName)),
      proxyExec(pExec),
      proxyArgs(pArgs) {
    // Returning here leaves proxy null, so usable() is false and the registry discards the stub
    // instead of storing it.
    if (!LineExchange::startableProgram(proxyExec)) {
        log->logError("Proxy %s doesn't exist or is not executable. Pls check config", logExcerpt(proxyExec).c_str());
        proxyExec.clear();
        return;
    }
    // The path exactly as given, then the pieces between ";" (empty ones left out, none trimmed).
    LineExchange::Program program;
    program.argv.push_back(proxyExec);
    split(proxyArgs, ";", std::back_inserter(program.argv));
    program.errorOutput = ChildProcess::ErrorOutput::Join;
    program.clientTellsUnservedEnd = true;
    program.terminator = [](std::string_view line) { return CommandText::startsWith(line, GenericParser::RSPEND); };
    // log and proxyExec are declared before proxy, so they are destroyed after it and stay valid
    // for the logger reference and the callback below.
    proxy = std::make_unique<LineExchange>(*log, proxyExec, std::move(program),
                                           RestartGate(settings.restartSpacing, settings.clock));
    proxy->setStartFailureReport([this](int startErrno) {
        log->logError("Could not start proxy %s: %s (%d)", logExcerpt(proxyExec).c_str(), strerror(startErrno),
                      startErrno);
    });
    // A failed start keeps proxy set: the stub still counts as usable, is registered, and later
    // queries go through the same exchange object.
    if (!proxy->startReported()) log->logError("Could not connect to the proxy:%s", logExcerpt(pExec).c_str());
}

GenericStub::~GenericStub() = default;

GenericStub* GenericStub::getInstance(std::string proxyCmd, std::string args) {
    return GenericStubRegistry::process().getInstance(proxyCmd, args);
}

void GenericStub::closeInstance(std::string proxyCmd, std::string args) {
    GenericStubRegistry::process().closeInstance(proxyCmd, args);
}

// "/p " with " -a;-b" gives "/p||-a;-b", so spellings that differ only in outer blanks share the
// stub that the first caller's text created.
std::string GenericStub::getProxyId(std::string proxyCmd, std::string args) {
    return trim(proxyCmd) + "||" + trim(args);
}

void GenericStub::closeProxy() {
    if (proxy) proxy->stop();
}

// Takes the instance lock, so a call made during a query waits until that exchange is over.
pid_t GenericStub::proxyPid() {
    std::lock_guard<std::mutex> guard(instanceMutex);
    ChildProcess* child = proxy ? proxy->process() : nullptr;
    return child ? child->pid() : 0;
}

std::string GenericStub::executeQuery(const std::string& query) {
    const std::unique_lock<std::mutex> turn = PollStop::takeTurn(instanceMutex);
    std::string reply;
    if (!usable()) return reply;
    LineExchange::Rules rules;
    // The end line is tested before the size, so a reply whose last line crosses maxReply still
    // completes. Otherwise, with a cap of 4194304 bytes, exactly that many may go on and one more
    // is too large.
    rules.onLine = [&](std::string& line, bool) {
        line.resize(strnlen(line.c_str(), line.size()));  // a NUL ends the line's text
        reply += line;
        reply += '\n';
        if (CommandText::startsWith(line, GenericParser::RSPEND)) return LineExchange::Verdict::Complete;
        return reply.size() > settings.maxReply ? LineExchange::Verdict::TooLarge : LineExchange::Verdict::More;
    };
    rules.maxLine = settings.maxLine;
    rules.timeLimit = settings.exchangeLimit;
    rules.capText = capText;
    // Without this, the lines of the abandoned attempt would stand in front of the new answer.
    rules.onAskAgain = [&reply] { reply.clear(); };
    const LineExchange::Result result = proxy->exchange(query, rules);
    const std::string unservedEnd = proxy->takeUnservedEnd();
    // Logged once per outage: the flag is cleared only by a complete reply, not by one that was
    // cut.
    if (!unservedEnd.empty() && !unservedEndLogged) {
        // A launcher that leaves the real proxy behind on its pipes and exits
        // looks just so: its end is the proxy's end.
        unservedEndLogged = true;
        log->logError("Proxy %s ended (%s) before it answered a request; the configured program must keep running "
                      "to serve its sensors, as its end is the proxy's end; it is started again after the restart "
                      "spacing",
                      logExcerpt(proxyExec).c_str(), unservedEnd.c_str());
    }
    switch (result.outcome) {
        case LineExchange::Outcome::Reply:
            unservedEndLogged = false;
            return reply;
        case LineExchange::Outcome::Cut:
            // What came before the end is the reply; the proxy, whose output
            // has ended, was stopped.
            if (result.lines > 0 && proxy->firstFailure(query)) {
                log->logWarning("Proxy %s ended its output before the end line of its reply to %s; the text it sent "
                                "is used",
                                logExcerpt(proxyExec).c_str(), logExcerpt(query).c_str());
            }
            return reply;
        case LineExchange::Outcome::Refused:
            log->logError("Request to proxy %s holds a line break and is not sent", logExcerpt(proxyExec).c_str());
            break;
        case LineExchange::Outcome::Broken:
        case LineExchange::Outcome::NotSent:
        case LineExchange::Outcome::Gone:
        case LineExchange::Outcome::Dropped:
            break;
    }
    // No part of a broken exchange reaches the records.
    std::string().swap(reply);
    return reply;
}

GenericStubRegistry::GenericStubRegistry(GenericStub::Settings s) : settings(std::move(s)) {}

// Deletes stubs whatever their user count, so no pointer handed out by this registry may be used
// afterwards.
GenericStubRegistry::~GenericStubRegistry() {
    for (auto& entry : proxyMap) delete entry.second.proxy;
}

GenericStubRegistry& GenericStubRegistry::process() {
    // Never destroyed: sensor threads that outlive the stop may still release.
    static GenericStubRegistry* registry = new GenericStubRegistry();
    return *registry;
}

// The lock is held through construction and the proxy's first start, so two sensors asking at once
// cannot start the same program twice.
GenericStub* GenericStubRegistry::getInstance(const std::string& proxyCmd, const std::string& args) {
    std::lock_guard<std::mutex> guard(mutex);
    const std::string id = GenericStub::getProxyId(proxyCmd, args);
    auto found = proxyMap.find(id);
    if (found != proxyMap.end()) {
        ++found->second.refCtr;
        return found->second.proxy;
    }
    // The unique_ptr frees the stub if it is unusable or if storing the entry throws; ownership
    // passes to the map only once the entry exists.
    std::unique_ptr<GenericStub> stub(new GenericStub(loggerName(proxyCmd), proxyCmd, args, settings));
    if (!stub->usable()) return nullptr;
    proxyMap[id] = {stub.get(), 1};
    return stub.release();
}

void GenericStubRegistry::closeInstance(const std::string& proxyCmd, const std::string& args) {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = proxyMap.find(GenericStub::getProxyId(proxyCmd, args));
    // An unknown identity is ignored. With two users the first release takes the count to 1 and
    // returns; the second reaches 0 and goes on to the stop.
    if (found == proxyMap.end() || --found->second.refCtr > 0) return;
    GenericStub* stub = found->second.proxy;
    {
        // Waits for a running exchange to finish. The inner block ends before the delete because
        // the mutex is a member of the stub.
        std::lock_guard<std::mutex> instance(stub->instanceMutex);
        stub->closeProxy();
    }
    delete stub;
    proxyMap.erase(found);
}

// Counts distinct proxies, not their users.
std::size_t GenericStubRegistry::size() {
    std::lock_guard<std::mutex> guard(mutex);
    return proxyMap.size();
}
