// The shared counter-tool client over the socket relay.
#include "sensors/vesk/KavstatStub.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/vesk/CounterReplyName.h"
#include "sensors/ProxyPaths.h"
#include "util/FdHandle.h"
#include "util/LoggerBackend.h"

namespace {

// Reply lines from the relay's standard output; remembers the name of the
// first begin line of the reply being read.
class RelayLines : public ReplyLineSource {
public:
    RelayLines(LineExchange& relay, const std::string& query) : relay(relay), query(query) {}
    Read readLine(std::string& line, std::chrono::steady_clock::time_point deadline, std::size_t maxLine) override {
        switch (relay.readLine(query, line, deadline, maxLine)) {
        case ChildProcess::ReadResult::Line:
            if (!begun && isBeginLine(line)) {
                begun = true;
                beginName = beginLineName(line);
            } else if (!begun && KavstatResponse::isRecordLine(line)) {
                strayRecord = true;
            }
            return Read::Line;
        case ChildProcess::ReadResult::TimedOut: return Read::TimedOut;
        case ChildProcess::ReadResult::End: return Read::End;
        case ChildProcess::ReadResult::TooLong: return Read::TooLong;
        case ChildProcess::ReadResult::Failed: break;
        }
        return Read::Failed;
    }
    // Before each reply.
    void nextReply() {
        begun = false;
        strayRecord = false;
        beginName.clear();
    }
    // Whether record lines came before the begin line: the tail of an
    // earlier reply, which the parser would add to this one.
    bool strayBeforeBegin() const { return strayRecord; }
    // Whether the reply being read has its begin line, and the name on it.
    bool replyBegun() const { return begun; }
    const std::string& replyName() const { return beginName; }

private:
    LineExchange& relay;
    const std::string& query;
    bool begun = false;
    bool strayRecord = false;
    std::string beginName;
};

LineExchange::Program relayProgram(const std::string& path) {
    LineExchange::Program program({path});
    program.gateCountsEveryStart = false;
    // The tool writes events unasked: they are skipped, never taken as out of step.
    program.harmlessLine = isEventLine;
    program.outOfStepLoggedOncePerOutage = true;
    program.stopSignal = SIGTERM;
    return program;
}

// Reads the rest of a reply up to its end line; false when it does not end
// so (silence, end of output, a size past maxBytes, another reply's begin).
bool skipToReplyEnd(ReplyLineSource& lines, std::chrono::steady_clock::time_point deadline, std::size_t maxBytes) {
    std::string line;
    for (std::size_t bytes = 0; bytes < maxBytes; bytes += line.size() + 1) {
        const auto lineDeadline = std::min(std::chrono::steady_clock::now() + kReplySilence, deadline);
        if (lines.readLine(line, lineDeadline, maxBytes - bytes) != ReplyLineSource::Read::Line) return false;
        if (isEndLine(line)) return true;
        if (isBeginLine(line)) return false;
    }
    return false;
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

void KavstatStub::disconnect() { relay.stop(); }

std::unique_ptr<KavstatResponse> KavstatStub::executeQuery(const std::string& query) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto deadline = exchangeDeadline();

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
    switch (relay.ask(query)) {
        case LineExchange::Sent::Ok:
            break;
        case LineExchange::Sent::Refused:
            log->logError("Query '%s' refused: a query is one line.", query.c_str());
            return nullptr;
        case LineExchange::Sent::NotRunning:
            return nullptr;
        case LineExchange::Sent::Failed:  // the relay had gone, and is stopped
            idleEnd = true;
            return nullptr;
    }

    RelayLines lines(relay, query);
    for (;;) {
        lines.nextReply();
        ReplyRead read = readReply(lines, deadline, maxReplyBytes);
        if (read.end == ReplyEnd::Overrun) {
            log->logError("Reply of KAVSTAT proxy too large or too slow, dropping the proxy.");
            disconnect();
            return nullptr;
        }
        KavstatResponse& response = *read.response;
        if (response.isEvent()) continue;
        if (lines.strayBeforeBegin() || (lines.replyBegun() && !answersQuery(lines.replyName(), query))) {
            // A block of an earlier exchange: its figures would be reported
            // as this query's, and every later reply would be a step behind.
            // A fresh connection has no old block to follow.
            if (!foreignReplyLogged && lines.strayBeforeBegin()) {
                log->logError("Dropped the tail of an earlier reply while waiting for the reply to %s", query.c_str());
            } else if (!foreignReplyLogged) {
                log->logError("Dropped a reply to kavstat %s while waiting for the reply to %s",
                              lines.replyName().c_str(), query.c_str());
            }
            foreignReplyLogged = true;
            disconnect();
            return nullptr;
        }
        if (response.isFatal() && lines.replyBegun()) return dropMalformedReply(lines, query, response, deadline);
        if (response.isFatal() || response.isEOF()) {
            // End of output before any line of a reply, or a line of the
            // relay's own (it could not reach the tool): the relay has gone.
            idleEnd = response.isEOF() && read.end == ReplyEnd::Closed;
            disconnect();
            return nullptr;
        }
        if (read.end == ReplyEnd::Closed) {
            disconnect();
        } else if (read.end == ReplyEnd::Complete && !relay.settled(query)) {
            // More came right after the end line: this reply may be an
            // earlier query's (the relay is restarted, and that is logged).
            return nullptr;
        }
        foreignReplyLogged = false;
        malformedLogged.erase(query);
        return std::move(read.response);
    }
}

std::unique_ptr<KavstatResponse> KavstatStub::dropMalformedReply(ReplyLineSource& lines, const std::string& query,
                                                                 const KavstatResponse& response,
                                                                 std::chrono::steady_clock::time_point deadline) {
    // The parser keeps the line it could not read as the reply's name.
    if (malformedLogged.insert(query).second) {
        log->logError("Malformed line in the reply to %s, which fails this poll: '%.*s'", query.c_str(),
                      static_cast<int>(std::min<std::size_t>(response.getName().size(), kMalformedLineShown)),
                      response.getName().c_str());
    }
    // One bad reply fails its own poll only: the relay stays when the rest
    // of that reply ends as replies do and nothing follows it.
    if (!skipToReplyEnd(lines, deadline, maxReplyBytes) || !relay.settled(query)) disconnect();
    return nullptr;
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
