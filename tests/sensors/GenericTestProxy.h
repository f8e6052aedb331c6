#ifndef KELVO_TESTS_SENSORS_GENERICTESTPROXY_H
#define KELVO_TESTS_SENSORS_GENERICTESTPROXY_H

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sensors/GenericStub.h"
#include "support/QuorindProcess.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"

namespace generictest {

inline std::string fakeProxyPath() { return std::string(KELVO_SOURCE_DIR) + "/tests/fakes/genproxy.sh"; }

// A registry of its own over the fake proxy, with a clock the test moves (for
// the restart spacing) and the stubs' log lines captured.
class FakeProxyRegistry {
public:
    explicit FakeProxyRegistry(std::chrono::milliseconds exchangeLimit = std::chrono::seconds(10))
        : registry(settings(exchangeLimit)) {}

    testsupport::TempDir dir{"kelvo-genproxy"};
    std::atomic<long long> seconds{1000};
    std::vector<std::shared_ptr<CapturingLogger>> logs;  // of every stub made, gone ones too
    GenericStubRegistry registry;        // goes first: its proxies stop before the directory

    // The fake proxy's arguments: its state directory, then `more`.
    std::string args(const std::string& more = "") const { return dir.path() + more; }
    std::vector<std::string> starts() const { return testsupport::readLines(dir.file("starts")); }
    bool logged(LogNameSpace::ErrorSeverity severity, const std::string& part) const {
        for (const auto& log : logs)
            if (log->contains(severity, part)) return true;
        return false;
    }

private:
    GenericStub::Settings settings(std::chrono::milliseconds exchangeLimit) {
        GenericStub::Settings s;
        s.exchangeLimit = exchangeLimit;
        s.clock = [this] { return RestartGate::Clock::time_point(std::chrono::seconds(seconds.load())); };
        s.makeLogger = [this](const std::string&) {
            logs.push_back(std::make_shared<CapturingLogger>());
            return std::shared_ptr<Logger>(logs.back());
        };
        return s;
    }
};

}  // namespace generictest

#endif
