#ifndef KELVO_SENSORS_CEPH_CEPHSTUB_H
#define KELVO_SENSORS_CEPH_CEPHSTUB_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "util/LineExchange.h"
#include "util/LoggerBackend.h"
#include "util/RestartGate.h"
#include "util/SharedClient.h"

// The daemon's client of the Ceph statistics proxy: one long-lived child,
// started from exactly the configured path, that answers a query word with
// record lines and a line holding a full stop. The Ceph sensors share one
// instance (shared()); exchanges take turns.
class CephStub {
public:
    // Most an exchange may take before the proxy is given up and restarted.
    static constexpr std::chrono::seconds EXCHANGE_TIME_LIMIT{10};
    // Longest reply line and whole reply taken from the proxy.
    static constexpr std::size_t MAX_REPLY_LINE = 1 << 20;
    static constexpr std::size_t MAX_REPLY = 16 << 20;

    // Starts the proxy at once; a failed start is logged and retried by a
    // later exchange more than 2 seconds after it.
    // Logs through its own logger "CephStub", or through logTo (not owned);
    // restarts are spaced on the monotonic clock, or on a test's.
    explicit CephStub(std::string proxyExec, Logger* logTo = nullptr, RestartGate::Now clock = RestartGate::Clock::now);
    ~CephStub();
    CephStub(const CephStub&) = delete;
    CephStub& operator=(const CephStub&) = delete;

    // The process-wide instance, made from the configured "cephRados" path on
    // first use. A path that is not a readable executable gives no instance
    // (logged once); once every holder released it, none is made again.
    static SharedClient<CephStub>& shared();
    // A client over the given path, or null (logged) when it is no readable
    // executable; the factory of shared() and of tests' own shared states.
    static CephStub* create(const std::string& proxyExec, Logger* logTo = nullptr,
                            RestartGate::Now clock = RestartGate::Clock::now);

    // One exchange: the reply lines before the terminator, each with its line
    // feed. Empty when the proxy is not running (and may not be restarted
    // yet), cannot take the request or fails the exchange. A proxy that ends
    // its output early gives the lines sent so far.
    // The sensor gives a large reply's memory back once it has dropped it.
    std::string executeQuery(const std::string& query);

    void setExchangeTimeLimit(std::chrono::milliseconds limit) { timeLimit = limit; }
    void setMaxReply(std::size_t bytes) {
        maxReply = bytes;
        capText = LineExchange::bytesCapText(bytes);
    }
    bool isOperational() const { return proxy.running(); }

private:
    std::mutex exchange;  // held for a whole exchange, restart included
    LoggerStub logger;
    Logger* log;
    std::string proxyExec;
    LineExchange proxy;
    std::chrono::milliseconds timeLimit = EXCHANGE_TIME_LIMIT;
    std::size_t maxReply = MAX_REPLY;
    std::string capText = LineExchange::bytesCapText(MAX_REPLY);  // maxReply, for the log
};

#endif
