#ifndef KELVO_SENSORS_VESK_COMMANDPROXYCLIENT_H
#define KELVO_SENSORS_VESK_COMMANDPROXYCLIENT_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/LineExchange.h"
#include "util/Logger.h"
#include "util/RestartGate.h"

// What tells the two command-proxy clients apart.
struct CommandProxySpec {
    const char* programName;  // in the message about an unusable path
    const char* configKey;    // configuration key of the program's path
    const char* loggerName;
    const char* endMarker;    // the reply's last line, without its line feed
    // Ends a reply in place of the end marker when the command's own output
    // held a line equal to the marker: that reply is broken.
    const char* errorMarker;
    const char* replyName;    // "Couldn't parse output from <replyName> <request>!"
};

// One command proxy kept as a child process: a request line out, the reply
// lines back up to the end marker. A reply cannot be told apart from the next
// by its content, so a proxy found out of step (bytes written before a
// request, or right after a marker) is ended and started afresh at once, and
// the reply read then is not used. Not thread-safe: the shared stub
// serialises its users.
class CommandProxyClient {
public:
    using Lines = std::vector<std::string>;
    using Clock = std::chrono::steady_clock;
    using NowFn = RestartGate::Now;

    // A command that hangs must not stall every sensor sharing the proxy.
    static constexpr std::chrono::seconds EXCHANGE_TIME_LIMIT{300};
    // A reply still incomplete after this is logged once, long before the limit.
    static constexpr std::chrono::seconds SLOW_REPLY_WARNING{30};
    // Reply lines are returned whole; a longer one fails the exchange.
    static constexpr std::size_t MAX_REPLY_LINE = 1 << 20;
    // Generous for the listings of the largest file systems (a quota or
    // fileset listing of a hundred thousand entries is far below it); a
    // command that floods its output would otherwise grow the daemon's memory
    // until the time limit. Counted as the memory the reply's lines hold,
    // text and string objects.
    static constexpr std::size_t MAX_REPLY_BYTES = 16u << 20;
    // A new child is started no sooner than this after the last start.
    static constexpr std::chrono::seconds RESTART_SPACING{2};

    // Whether path is a program the daemon may start (an executable regular file).
    static bool usableProgram(const std::string& path) { return LineExchange::startableProgram(path); }

    // Starts the proxy at once; a failed start is retried by executeCmd.
    CommandProxyClient(const CommandProxySpec& spec, std::string proxyPath, std::unique_ptr<Logger> logger,
                       NowFn now = Clock::now);

    // The reply lines, each with its line feed, without the end marker: empty
    // for a reply that is the marker alone; null when no reply was obtained,
    // or when the daemon's stop has begun (the request is not sent then).
    std::unique_ptr<Lines> executeCmd(const std::string& request);

    void setExchangeTimeLimit(std::chrono::milliseconds limit) { exchangeTimeLimit = limit; }
    void setSlowReplyWarning(std::chrono::milliseconds after) { proxy.setSlowReplyWarning(after); }
    void setMaxReplyBytes(std::size_t bytes) {
        maxReplyBytes = bytes;
        capText = LineExchange::bytesCapText(bytes);
    }
    // Benchmarks: 0 turns off the check of a reply's end.
    void setReplySettle(std::chrono::milliseconds settle) { proxy.setSettle(settle); }
    bool isOperational() const { return proxy.running(); }
    // Closes the pipes; the proxy ends (or is killed after a short grace).
    void disconnect() { proxy.stop(); }
    const std::string& proxyExec() const { return proxyPath; }

private:
    static LineExchange::Program proxyProgram(const std::string& path);

    const CommandProxySpec& spec;
    const std::string proxyPath;
    std::unique_ptr<Logger> log;
    LineExchange proxy;  // its gate marked at every start
    std::chrono::milliseconds exchangeTimeLimit = EXCHANGE_TIME_LIMIT;
    std::size_t maxReplyBytes = MAX_REPLY_BYTES;
    std::string capText = LineExchange::bytesCapText(MAX_REPLY_BYTES);  // maxReplyBytes, for the log
};

#endif
