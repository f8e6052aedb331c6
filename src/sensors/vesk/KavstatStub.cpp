// The shared counter-tool client over the socket relay.
#include "sensors/vesk/KavstatStub.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/LineScanner.h"
#include "sensors/ProxyPaths.h"
#include "util/FdHandle.h"
#include "util/LoggerBackend.h"

namespace {

// The reply name a begin line carries ("_response_ begin <tool> <name>");
// empty for any other line or a begin line without one.
std::string beginLineName(std::string_view line) {
    LineScanner words(line);
    std::string_view tag, frame, tool, name;
    if (!words.readWord(tag) || tag != KavstatResponse::RESPONSE || !words.readWord(frame) ||
        frame != KavstatResponse::BEGIN || !words.readWord(tool) || !words.readWord(name))
        return std::string();
    return std::string(name);
}

// The reply name a query asks for: the word after the tool's name.
std::string askedName(const std::string& query) {
    LineScanner words(query);
    std::string_view tool, name;
    if (!words.readWord(tool) || tool != KavstatResponse::KAVSTAT || !words.readWord(name)) return std::string();
    return std::string(name);
}

// Reply lines from the relay's standard output; remembers the name of the
// first begin line of the reply being read.
class RelayLines : public ReplyLineSource {
public:
    RelayLines(LineExchange& relay, const std::string& query) : relay(relay), query(query) {}
    Read readLine(std::string& line, std::chrono::steady_clock::time_point deadline, std::size_t maxLine) override {
        switch (relay.readLine(query, line, deadline, maxLine)) {
        case ChildProcess::ReadResult::Line:
            if (beginName.empty()) beginName = beginLineName(line);
            return Read::Line;
        case ChildProcess::ReadResult::TimedOut: return Read::TimedOut;
        case ChildProcess::ReadResult::End: return Read::End;
        case ChildProcess::ReadResult::TooLong: return Read::TooLong;
        case ChildProcess::ReadResult::Failed: break;
        }
        return Read::Failed;
    }
    // Before each reply.
    void nextReply() { beginName.clear(); }
    const std::string& replyName() const { return beginName; }

private:
    LineExchange& relay;
    const std::string& query;
    std::string beginName;
};

LineExchange::Program relayProgram(const std::string& path) {
    LineExchange::Program program{{path}};
    program.gateCountsEveryStart = false;
    // The tool writes events unasked: only whole lines are dropped before a query.
    program.dropWholeLinesOnly = true;
    return program;
}

std::chrono::steady_clock::time_point exchangeDeadline() {
    return std::chrono::steady_clock::now() + kMaxExchangeTime;
}

}  // namespace

KavstatStub* KavstatStub::getInstance() { return shared().acquire(); }

void KavstatStub::releaseInstance(KavstatStub*& stub) { shared().release(stub); }

SharedClient<KavstatStub>& KavstatStub::shared() {
    static SharedClient<KavstatStub>* state = new SharedClient<KavstatStub>(&KavstatStub::createFromConfig);
    return *state;
}

KavstatStub* KavstatStub::createFromConfig() {
    auto logger = std::make_unique<LoggerStub>("KavstatStub");
    const std::string path = proxyProgramPath(Cfg::KAVSTAT);
    if (!LineExchange::startableProgram(path)) {
        logger->logError("KavstatProxy %s is not executable, please check the configuration.", path.c_str());
        return nullptr;
    }
    return new KavstatStub(std::move(logger), path);
}

KavstatStub::KavstatStub(std::unique_ptr<Logger> logger, std::string relayPath, RestartGate gate)
    : log(std::move(logger)),
      proxyFilename(std::move(relayPath)),
      relay(*log, "KAVSTAT proxy", relayProgram(proxyFilename), std::move(gate)) {
    relay.setStartFailureReport(
        [this](int startErrno) { log->logError("Could not fork: %s (%d)", strerror(startErrno), startErrno); });
    std::lock_guard<std::mutex> guard(mutex);
    if (!connect()) {
        log->logError("Could not connect to KAVSTAT proxy.");
        return;
    }
    const std::string none;
    RelayLines lines(relay, none);
    ReplyRead greeting = readReply(lines, exchangeDeadline());
    if (!greeting.response->isEvent()) {
        log->logError("No or invalid response from KAVSTAT proxy.");
        disconnect();
        return;
    }
    idleSinceGreeting = true;
}

KavstatStub::~KavstatStub() {
    std::lock_guard<std::mutex> guard(mutex);
    disconnect();
}

bool KavstatStub::isConnected() const {
    std::lock_guard<std::mutex> guard(mutex);
    return relay.running();
}

bool KavstatStub::connect() { return relay.startReported(); }

void KavstatStub::disconnect() {
    if (!relay.running()) return;
    // Through the child's pidfd, so a recycled pid is never hit.
    relay.process()->signal(SIGTERM);
    relay.stop();
}

std::unique_ptr<KavstatResponse> KavstatStub::executeQuery(const std::string& query) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto deadline = exchangeDeadline();
    if (!relay.ensureRunning()) return nullptr;

    // The relay ends by itself when no request comes within its first
    // second, and a sensor's first poll often comes later than that. Such a
    // relay has not failed: it is started again at once, once, for this query.
    const bool mayRetry = idleSinceGreeting;
    idleSinceGreeting = false;
    bool idleEnd = false;
    std::unique_ptr<KavstatResponse> reply = exchange(query, deadline, idleEnd);
    if (idleEnd && mayRetry && connect()) reply = exchange(query, deadline, idleEnd);
    return reply;
}

std::unique_ptr<KavstatResponse> KavstatStub::exchange(const std::string& query,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       bool& idleEnd) {
    idleEnd = false;
    const LineExchange::Sent written = relay.send(query);
    if (written == LineExchange::Sent::Refused) {
        log->logError("Query '%s' refused: a query is one line.", query.c_str());
        return nullptr;
    }
    if (written != LineExchange::Sent::Ok) {
        idleEnd = true;
        disconnect();
        return nullptr;
    }

    const std::string asked = askedName(query);
    if (!asked.empty()) askedNames.insert(asked);
    RelayLines lines(relay, query);
    for (;;) {
        lines.nextReply();
        ReplyRead read = readReply(lines, deadline);
        if (read.end == ReplyEnd::Overrun) {
            log->logError("Reply of KAVSTAT proxy too large or too slow, dropping the proxy.");
            disconnect();
            return nullptr;
        }
        KavstatResponse& response = *read.response;
        if (response.isEvent()) continue;
        if (response.isFatal() || response.isEOF()) {
            // End of output before any line of a reply: the relay had gone.
            idleEnd = response.isEOF() && read.end == ReplyEnd::Closed;
            disconnect();
            return nullptr;
        }
        // Only names of queries sent before count: the tool may name a reply
        // otherwise than the query's word.
        const std::string& name = lines.replyName();
        const bool otherQuery = !name.empty() && name != asked && askedNames.count(name) > 0;
        if (otherQuery) {
            // The tail of an earlier exchange: its figures would be reported as this query's.
            log->logError("Dropped a reply to kavstat %s while waiting for the reply to %s",
                          name.c_str(), query.c_str());
        }
        if (read.end == ReplyEnd::Closed) {
            disconnect();
            if (otherQuery) return nullptr;
        } else if (otherQuery) {
            continue;
        }
        return std::move(read.response);
    }
}

std::unique_ptr<KavstatResponse> KavstatStub::createKavstatResponseFromFile(const std::string& path) {
    // Touches no client state: no need to wait for an exchange in progress.
    FdHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    char buffer[4096];
    while (file && text.size() < kMaxReplyBytes) {
        const ssize_t n = read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (text.size() > kMaxReplyBytes) text.resize(kMaxReplyBytes);
    return KavstatResponse::parseText(text);
}
