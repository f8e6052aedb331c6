#ifndef KELVO_SENSORS_VESK_COMMANDPROXYSTUB_H
#define KELVO_SENSORS_VESK_COMMANDPROXYSTUB_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sensors/vesk/CommandProxyClient.h"
#include "util/LogExcerpt.h"
#include "util/PollStop.h"
#include "util/SharedClient.h"

// The process-wide, reference-counted client of one command proxy, shared by
// the sensors that send it requests. Spec is the proxy's CommandProxySpec.
template <const CommandProxySpec& Spec>
class CommandProxyStub {
public:
    using Lines = CommandProxyClient::Lines;
    using Shared = SharedClient<CommandProxyStub>;
    using PathSource = std::function<std::string()>;
    using LoggerSource = std::function<std::unique_ptr<Logger>()>;

    // One reference more; null when the configured program is unusable (for
    // the process's life) or after the last reference was given back.
    static CommandProxyStub* getInstance() { return processState().acquire(); }
    // Gives the reference back and clears the caller's pointer.
    static void closeInstance(CommandProxyStub*& stub) { processState().release(stub); }

    // One exchange, serialised with every other user of this proxy.
    std::unique_ptr<Lines> executeCmd(const std::string& request) {
        const std::unique_lock<std::mutex> turn = PollStop::takeTurn(exchange);
        return proxy.executeCmd(request);
    }
    bool proxyExists() const { return !proxy.proxyExec().empty(); }

    // How a shared state makes the client: the path is read once; an unusable
    // one is logged once and refuses creation from then on.
    static typename Shared::Factory factory(PathSource path, LoggerSource logger,
                                            CommandProxyClient::NowFn now = CommandProxyClient::Clock::now) {
        auto refused = std::make_shared<bool>(false);
        return [=]() -> CommandProxyStub* {
            if (*refused) return nullptr;
            std::unique_ptr<Logger> log = logger();
            std::string program = path();
            if (!CommandProxyClient::usableProgram(program)) {
                log->logError("%s %s doesn't exist or is not executable. Pls check config", Spec.programName,
                              logExcerpt(program).c_str());
                *refused = true;
                return nullptr;
            }
            return new CommandProxyStub(std::move(program), std::move(log), now);
        };
    }

    // Tests reach the client to shorten its time limit.
    CommandProxyClient& client() { return proxy; }

private:
    CommandProxyStub(std::string program, std::unique_ptr<Logger> log, CommandProxyClient::NowFn now)
        : proxy(Spec, std::move(program), std::move(log), std::move(now)) {}

    // Never destroyed, so a sensor thread that outlives the stop can still
    // give its reference back.
    static Shared& processState();

    std::mutex exchange;
    CommandProxyClient proxy;
};

#endif
