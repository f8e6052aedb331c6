// The shared counter-tool client over the socket relay.
#include "sensors/vesk/KavstatStub.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sensors/SensorCtrl.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
#include "util/FdHandle.h"
#include "util/LoggerBackend.h"

namespace {

// Reply lines from the relay's standard output.
class RelayLines : public ReplyLineSource {
public:
    explicit RelayLines(ChildProcess& child) : child(child) {}
    Read readLine(std::string& line, std::chrono::steady_clock::time_point deadline, std::size_t maxLine) override {
        switch (child.readLine(line, deadline, maxLine)) {
        case ChildProcess::ReadResult::Line: return Read::Line;
        case ChildProcess::ReadResult::TimedOut: return Read::TimedOut;
        case ChildProcess::ReadResult::End: return Read::End;
        case ChildProcess::ReadResult::TooLong: return Read::TooLong;
        case ChildProcess::ReadResult::Failed: break;
        }
        return Read::Failed;
    }

private:
    ChildProcess& child;
};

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
    std::string path;
    if (SensorCtrl::config != nullptr) SensorCtrl::config->getParamStore().getString(Cfg::KAVSTAT, path);
    if (access(path.c_str(), X_OK) != 0) {
        logger->logError("KavstatProxy %s is not executable, please check the configuration.", path.c_str());
        return nullptr;
    }
    return new KavstatStub(std::move(logger), path);
}

KavstatStub::KavstatStub(std::unique_ptr<Logger> logger, std::string relayPath, RestartGate gate)
    : log(std::move(logger)), proxyFilename(std::move(relayPath)), restartGate(std::move(gate)) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!connect()) {
        log->logError("Could not connect to KAVSTAT proxy.");
        return;
    }
    RelayLines lines(*relay);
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
    return relay != nullptr;
}

bool KavstatStub::connect() {
    int startErrno = 0;
    relay = ChildProcess::start({proxyFilename}, ChildProcess::ErrorOutput::Inherit, startErrno);
    if (!relay) {
        log->logError("Could not fork: %s (%d)", strerror(startErrno), startErrno);
        return false;
    }
    restartGate.mark();
    return true;
}

void KavstatStub::disconnect() {
    if (!relay) return;
    // Through the child's pidfd, so a recycled pid is never hit.
    relay->signal(SIGTERM);
    relay.reset();
}

std::unique_ptr<KavstatResponse> KavstatStub::executeQuery(const std::string& query) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto deadline = exchangeDeadline();
    if (!relay && (!restartGate.mayStart() || !connect())) return nullptr;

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
    const ChildProcess::WriteResult written = relay->writeLine(query);
    if (written == ChildProcess::WriteResult::Refused) {
        log->logError("Query '%s' refused: a query is one line.", query.c_str());
        return nullptr;
    }
    if (written != ChildProcess::WriteResult::Ok) {
        idleEnd = true;
        disconnect();
        return nullptr;
    }

    RelayLines lines(*relay);
    for (;;) {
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
        if (read.end == ReplyEnd::Closed) disconnect();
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
