// The two command-proxy clients of the daemon and their process-wide states.
#include "sensors/vesk/KavDFStub.h"

#include "sensors/ProxyPaths.h"
#include "util/LoggerBackend.h"

// Defines the specs of the two command proxies and builds, on first use, one process-wide state
// for each through a shared template.
const CommandProxySpec kKavDFProxySpec{"KavDFProxy", "kavdfcmd", "KavDFStub", "_response_ kavDFEnd",
                                       "_response_ kavDFError", "command"};
const CommandProxySpec kKavCmdProxySpec{"KavCmdProxy", "kavcmd", "KavCmdStub", "_response_ kavCmdEnd",
                                        "_response_ kavCmdError", "kavCmd"};

namespace {

template <const CommandProxySpec& Spec>
typename CommandProxyStub<Spec>::Shared* configuredState() {
    // Path and logger are handed over as callables, so neither is made here; they come into being
    // when the factory's code calls them.
    auto path = [] { return proxyProgramPath(Spec.configKey); };
    auto logger = []() -> std::unique_ptr<Logger> { return std::make_unique<LoggerStub>(Spec.loggerName); };
    // Never deleted, so the state stays usable during static destruction.
    return new typename CommandProxyStub<Spec>::Shared(CommandProxyStub<Spec>::factory(path, logger));
}

}  // namespace

template <>
KavDFStub::Shared& KavDFStub::processState() {
    // Initialised once, even when several threads make the first call together.
    static Shared* state = configuredState<kKavDFProxySpec>();
    return *state;
}

template <>
KavCmdStub::Shared& KavCmdStub::processState() {
    static Shared* state = configuredState<kKavCmdProxySpec>();
    return *state;
}
