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

// The lines of a file of the fake proxy's state directory.
inline std::vector<std::string> linesOf(const testsupport::TempDir& dir, const std::string& name) {
    std::vector<std::string> lines;
    const std::string text = testsupport::readText(dir.file(name));
    std::string::size_type start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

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
    std::vector<std::string> starts() const { return linesOf(dir, "starts"); }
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
