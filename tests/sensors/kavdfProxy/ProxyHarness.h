#ifndef KELVO_TESTS_SENSORS_KAVDFPROXY_PROXYHARNESS_H
#define KELVO_TESTS_SENSORS_KAVDFPROXY_PROXYHARNESS_H

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <string>

#include "sensors/kavdfProxy/CommandProxy.h"
#include "support/FakeVeskCommands.h"
#include "support/PipedProgram.h"
#include "support/TempDir.h"

// A command proxy serving on a thread of the test over two pipes, with the
// fake commands in the test's own directory.
class ProxyHarness {
public:
    static constexpr testsupport::Millis kWait{10000};

    explicit ProxyHarness(const RequestTable& t) : table(t) {
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (!fakes.ok() || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        toProxy = in[1];
        fromProxy = out[0];
        result = std::async(std::launch::async, [this, in = in[0], out = out[1]] {
            int status = CommandProxy(table, fakes.directory(), in, out).serve();
            close(in);
            close(out);
            return status;
        });
    }

    ~ProxyHarness() {
        closeRequests();
        if (result.valid()) result.wait();
        if (fromProxy >= 0) close(fromProxy);
    }

    bool ok() const { return result.valid(); }
    const testsupport::FakeVeskCommands& commands() const { return fakes; }

    bool send(const std::string& bytes) {
        return write(toProxy, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void closeRequests() {
        if (toProxy >= 0) close(toProxy);
        toProxy = -1;
    }
    // The next reply, up to its end marker (what arrived when none came in time).
    std::string nextReply() {
        const std::string marker = table.endMarker;
        auto ended = [&](const std::string& s) { return s.find(marker) != std::string::npos; };
        testsupport::readUntil(fromProxy, buffered, ended, kWait);
        const size_t end = buffered.find(marker);
        const size_t size = end == std::string::npos ? buffered.size() : end + marker.size();
        std::string reply = buffered.substr(0, size);
        buffered.erase(0, size);
        return reply;
    }
    // serve()'s result, or -1 when it has not returned in time.
    int exitStatus() { return result.wait_for(kWait) == std::future_status::ready ? result.get() : -1; }

private:
    const RequestTable& table;
    testsupport::TempDir dir{"kelvo-proxy"};
    testsupport::FakeVeskCommands fakes{dir.path()};
    int toProxy = -1;
    int fromProxy = -1;
    std::string buffered;  // read, not yet taken as a reply
    std::future<int> result;
};

#endif
