#ifndef KELVO_TESTS_SENSORS_KAVDFPROXY_PROXYHARNESS_H
#define KELVO_TESTS_SENSORS_KAVDFPROXY_PROXYHARNESS_H

#include <algorithm>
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
    // Up to the end marker, or the error line that ends a broken reply,
    // whichever starts a line first.
    std::string nextReply() {
        auto replyEnd = [&](const std::string& s) {
            std::size_t end = std::string::npos;
            for (const std::string terminator : {table.endMarker, table.errorMarker}) {
                for (std::size_t at = 0; (at = s.find(terminator, at)) != std::string::npos; ++at) {
                    if (at > 0 && s[at - 1] != '\n') continue;
                    end = std::min(end, at + terminator.size());
                    break;
                }
            }
            return end;
        };
        testsupport::readUntil(pipes.replies(), buffered,
                               [&](const std::string& s) { return replyEnd(s) != std::string::npos; }, kWait);
        const size_t size = std::min(replyEnd(buffered), buffered.size());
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
