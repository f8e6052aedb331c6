#ifndef KELVO_SENSORS_GENERICSTUB_H
#define KELVO_SENSORS_GENERICSTUB_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/LineExchange.h"
#include "util/Logger.h"
#include "util/RestartGate.h"

// The client of one generic proxy program: started from its path and its
// ";"-separated arguments, standard error joined to the replies, one request
// line per exchange and the reply read up to a line that begins with the end
// tag. Exchanges are serialised and each has a time limit; a proxy that has
// gone is started again once the restart spacing has passed since the last
// start, one caught out of step (see LineExchange) at once. Sensors reach
// stubs through a GenericStubRegistry.
class GenericStub {
public:
    struct Settings {
        std::chrono::seconds restartSpacing{2};
        std::chrono::milliseconds exchangeLimit{30000};  // the whole exchange
        std::size_t maxLine = 64 * 1024;
        std::size_t maxReply = 4 * 1024 * 1024;
        RestartGate::Now clock = RestartGate::Clock::now;
        std::function<std::shared_ptr<Logger>(const std::string& name)> makeLogger;  // null: a LoggerStub
    };

    ~GenericStub();
    GenericStub(const GenericStub&) = delete;
    GenericStub& operator=(const GenericStub&) = delete;

    // The shared stub of the process-wide registry (see GenericStubRegistry).
    static GenericStub* getInstance(std::string proxyCmd, std::string args);
    static void closeInstance(std::string proxyCmd, std::string args);
    // Command and arguments, each trimmed, joined by "||".
    static std::string getProxyId(std::string proxyCmd, std::string args);

    // One exchange: the query line out, every byte of the reply back (line
    // feeds and the end line included). Empty when no exchange took place or
    // it broke (time limit, size caps, read failure, out of step); a proxy
    // that closed its output gives the text it sent, and is stopped.
    // The sensor gives a large reply's memory back once it has dropped it.
    std::string executeQuery(const std::string& query);

    // The running proxy's process id; 0 when none runs.
    pid_t proxyPid();

private:
    friend class GenericStubRegistry;
    GenericStub(const std::string& logName, const std::string& pExec, const std::string& pArgs,
                const Settings& settings);

    bool usable() const { return proxy != nullptr; }
    void closeProxy();  // instanceMutex held

    const Settings settings;
    const std::string capText;  // settings.maxReply, for the log
    std::shared_ptr<Logger> log;
    std::string proxyExec;
    std::string proxyArgs;
    std::unique_ptr<LineExchange> proxy;  // null when the path is unusable
    bool unservedEndLogged = false;       // an end before any answer was told in this outage
    std::mutex instanceMutex;
};

// Stubs by proxy identity, each with its count of users: sensors naming the
// same command and arguments share one proxy. Lock order: the registry lock,
// then a stub's instance lock. The process-wide registry and its lock are
// never destroyed, so a sensor may take or give back a stub at any time.
class GenericStubRegistry {
public:
    explicit GenericStubRegistry(GenericStub::Settings settings = GenericStub::Settings());
    ~GenericStubRegistry();
    GenericStubRegistry(const GenericStubRegistry&) = delete;
    GenericStubRegistry& operator=(const GenericStubRegistry&) = delete;

    static GenericStubRegistry& process();

    // The stub for this command and argument string, created (and its proxy
    // started) on first use, with one more user; null when the command is
    // not a readable, executable file.
    GenericStub* getInstance(const std::string& proxyCmd, const std::string& args);
    // One user fewer; the last one's release stops the proxy and deletes the stub.
    void closeInstance(const std::string& proxyCmd, const std::string& args);
    std::size_t size();

private:
    struct proxyInfo {
        GenericStub* proxy;
        uint32_t refCtr;
    };

    const GenericStub::Settings settings;
    std::mutex mutex;
    std::map<std::string, proxyInfo> proxyMap;
};

#endif
