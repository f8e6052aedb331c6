#ifndef KELVO_TESTS_SENSORS_KAVDFPROXY_PROXYHARNESS_H
#define KELVO_TESTS_SENSORS_KAVDFPROXY_PROXYHARNESS_H

#include <string>

#include "sensors/kavdfProxy/CommandProxy.h"
#include "support/FakeVeskCommands.h"
#include "support/PipedProgram.h"
#include "support/TempDir.h"
#include "support/ThreadOverPipes.h"

// A command proxy serving on a thread of the test over two pipes, with the
// fake commands in the test's own directory.
class ProxyHarness {
public:
    static constexpr testsupport::Millis kWait = testsupport::ThreadOverPipes::kWait;

    explicit ProxyHarness(const RequestTable& t) : table(t) {
        if (!fakes.ok()) return;
        pipes.start([this](FdHandle in, FdHandle out) {
            return CommandProxy(table, fakes.directory(), in.get(), out.get()).serve();
        });
    }

    bool ok() const { return pipes.started(); }
    const testsupport::FakeVeskCommands& commands() const { return fakes; }

    bool send(const std::string& bytes) { return pipes.send(bytes); }
    void closeRequests() { pipes.closeRequests(); }
    // The next reply, up to its end marker (what arrived when none came in time).
    std::string nextReply() {
        const std::string marker = table.endMarker;
        auto ended = [&](const std::string& s) { return s.find(marker) != std::string::npos; };
        testsupport::readUntil(pipes.replies(), buffered, ended, kWait);
        const size_t end = buffered.find(marker);
        const size_t size = end == std::string::npos ? buffered.size() : end + marker.size();
        std::string reply = buffered.substr(0, size);
        buffered.erase(0, size);
        return reply;
    }
    // serve()'s result, or -1 when it has not returned in time.
    int exitStatus() { return pipes.exitStatus(); }

private:
    const RequestTable& table;
    testsupport::TempDir dir{"kelvo-proxy"};
    testsupport::FakeVeskCommands fakes{dir.path()};
    std::string buffered;  // read, not yet taken as a reply
    testsupport::ThreadOverPipes pipes;  // goes first: the proxy ends before its directory
};

#endif
