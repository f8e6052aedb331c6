// The shared counter-tool client over the socket relay.
#include "sensors/vesk/KavstatStub.h"

#include <signal.h>

#include <cstring>

#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "sensors/vesk/CounterReplyName.h"
#include "sensors/vesk/CounterReplyRule.h"
#include "sensors/ProxyPaths.h"
#include "util/LogExcerpt.h"
#include "util/LoggerBackend.h"
#include "util/PollStop.h"
#include "util/SmallFile.h"

namespace {

// The longest line of a greeting.
constexpr std::size_t kMaxGreetingLine = 64 * 1024;

LineExchange::Program relayProgram(const std::string& path) {
    LineExchange::Program program({path});
    program.gateCountsEveryStart = false;
    // The tool writes events unasked: they are skipped, never taken as out of step.
    program.harmlessLine = isHarmlessBetweenReplies;
    program.stopSignal = SIGTERM;
    // Its replies name their query, and it ends whenever the tool's service
    // closes the socket (a restart): judged by what it sends, never by its end.
    program.endIsProof = false;
    program.repliesNameRequest = true;
    program.terminator = isEndLine;
    program.replyName = [](std::string_view line) { return isBeginLine(line) ? beginLineName(line) : std::string(); };
    program.nameAnswers = answersQuery;
    // Left idle after its greeting it ends, and is started again at once.
    program.clientTellsUnservedEnd = true;
    return program;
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
        logger->logError("KavstatProxy %s is not executable, please check the configuration.",
                         logExcerpt(path).c_str());
        return nullptr;
    }
    return new KavstatStub(std::move(logger), path);
}

KavstatStub::KavstatStub(std::unique_ptr<Logger> logger, std::string relayPath, RestartGate gate)
    : log(std::move(logger)),
      proxyFilename(std::move(relayPath)),
      relay(*log, "KAVSTAT proxy", relayProgram(proxyFilename), std::move(gate)) {
    setMaxReplyBytes(maxReplyBytes);
    relay.setStartFailureReport(
        [this](int startErrno) { log->logError("Could not fork: %s (%d)", strerror(startErrno), startErrno); });
    std::lock_guard<std::mutex> guard(mutex);
    if (!connect()) {
        log->logError("Could not connect to KAVSTAT proxy.");
        return;
    }
    if (!greeted()) {
        log->logError("No or invalid response from KAVSTAT proxy.");
        disconnect();
        return;
    }
    idleSinceGreeting = true;
}

bool KavstatStub::greeted() {
    std::string line;
    // Bounded by the tool's pause per line, and by a count of blank lines.
    for (int lines = 0; lines < LineExchange::SETTLE_MAX_LINES; ++lines) {
        const auto until = std::chrono::steady_clock::now() + kReplySilence;
        if (relay.readLine("its greeting", line, until, kMaxGreetingLine) != ChildProcess::ReadResult::Line)
            return false;
        if (isEventLine(line)) return true;
        if (!isHarmlessBetweenReplies(line)) return false;
    }
    return false;
}

KavstatStub::~KavstatStub() {
    std::lock_guard<std::mutex> guard(mutex);
    disconnect();
}

bool KavstatStub::isConnected() const {
    std::lock_guard<std::mutex> guard(mutex);
    return relay.running();
}

void KavstatStub::setMaxReplyBytes(std::size_t bytes) {
    maxReplyBytes = bytes;
    capText = std::to_string(bytes) + " bytes of text, or " + std::to_string(bytes * kMaxReplyMemoryPerByte) +
              " bytes parsed";
}

bool KavstatStub::connect() { return relay.startReported(); }

void KavstatStub::disconnect() { relay.stop(); }

std::unique_ptr<KavstatResponse> KavstatStub::executeQuery(const std::string& query, std::string* why) {
    const std::unique_lock<std::mutex> turn = PollStop::takeTurn(mutex);
    // The relay ends by itself when no request comes within its first
    // second, and a sensor's first poll often comes later than that. Such a
    // relay has not failed: it is started again at once, once, for this query.
    const bool mayRetry = idleSinceGreeting;
    idleSinceGreeting = false;
    bool idleEnd = false;
    std::string failure;
    std::unique_ptr<KavstatResponse> reply = exchange(query, idleEnd, failure);
    if (idleEnd && mayRetry && connect()) reply = exchange(query, idleEnd, failure);
    if (why != nullptr) why->swap(failure);
    return reply;
}

std::unique_ptr<KavstatResponse> KavstatStub::exchange(const std::string& query, bool& idleEnd, std::string& why) {
    CounterReplyRule rule(query, maxReplyBytes);
    LineExchange::Rules rules;
    rules.onLine = [&rule](std::string& line, bool) { return rule.take(line); };
    rules.maxLine = maxReplyBytes;
    rules.timeLimit = kMaxExchangeTime;
    rules.silence = kReplySilence;
    rules.capText = capText;
    rules.foreign = &rule.foreign();
    rules.another = &rule.anotherName();
    const LineExchange::Result result = relay.exchange(query, rules);
    why = LineExchange::failureText(result, rules);
    // An idle relay's end found before the query leaves it to the gate,
    // which its start has just marked.
    idleEnd = result.outcome == LineExchange::Outcome::Gone ||
              (result.outcome == LineExchange::Outcome::NotSent && !PollStop::begun()) ||
              (result.outcome == LineExchange::Outcome::Cut && !rule.begun());
    switch (result.outcome) {
        case LineExchange::Outcome::Reply:
            return rule.finish();
        case LineExchange::Outcome::Broken:
            why = "a malformed line in the reply";
            if (relay.firstFailure(query)) {
                log->logError("Malformed line in the reply to %s, which fails this poll: '%s'",
                              logExcerpt(query).c_str(), logExcerpt(rule.malformedLine(), kMalformedLineShown).c_str());
            }
            return nullptr;
        case LineExchange::Outcome::Cut:
            // The relay has gone; a reply it had begun is no result.
            return rule.begun() ? rule.finish() : nullptr;
        case LineExchange::Outcome::Dropped:
            // A reply cut by the tool's silence is handed out as cut, as
            // the tool's protocol reads it: it is no result.
            if (result.cause == LineExchange::Cause::Silence && rule.begun()) return rule.finish();
            return nullptr;
        case LineExchange::Outcome::Refused:
            log->logError("Query '%s' refused: a query is one line.", logExcerpt(query).c_str());
            return nullptr;
        case LineExchange::Outcome::NotSent:
        case LineExchange::Outcome::Gone:
            return nullptr;
    }
    return nullptr;
}

std::unique_ptr<KavstatResponse> KavstatStub::createKavstatResponseFromFile(const std::string& path) {
    // Touches no client state: no need to wait for an exchange in progress.
    // A FIFO or a device in its place is refused rather than waited on.
    std::string text;
    if (!readSmallFile(path, kMaxReplyBytes, text)) text.clear();
    return KavstatResponse::parseText(text);
}
