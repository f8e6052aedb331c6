/*
 * Runs the daemon against a local collector and judges what it exports. setUp() must come before
 * start(), because the configuration contains the port of the running collector. From then on the
 * checks decode the bytes the collector holds for its first connection, and stop() ends the daemon
 * and reports on its output and children.
 */
#include "support/FsDaemonRig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/DaemonCapture.h"
#include "support/IpfixDecoders.h"
#include "support/ProcessProbe.h"
#include "support/WaitUntil.h"

namespace testsupport {

namespace {

// The stream is often read while the daemon is still sending, so it may end in the middle of a
// message.
IpfixStreamChecker::Options tolerantOfATail() {
    IpfixStreamChecker::Options options;
    options.allowPartialTail = true;
    return options;
}

}  // namespace

// The daemon is built from dir.path(), so dir must stay declared before daemon in the class.
FsDaemonRig::FsDaemonRig(const std::string& program, std::string fakeDir, const std::string& tempName)
    : dir(tempName), daemon(program, dir.path()), fake(std::move(fakeDir)) {}

FsDaemonRig::~FsDaemonRig() {
    // A test that failed half-way leaves neither the daemon nor its children.
    if (daemon.running()) stop();
    // Comes after the daemon has stopped, so that its export target does not vanish while it shuts
    // down.
    collector.stop();
}

// Makes only the last level of the fake directory, so its parent must exist.
bool FsDaemonRig::setUp(std::string& error) {
    if (!dir.ok()) {
        error = "no temporary directory";
        return false;
    }
    if (mkdir(fake.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + fake + ": " + std::strerror(errno);
        return false;
    }
    unlink(counterSocket().c_str());
    return collector.start(&error);
}

bool FsDaemonRig::start(const std::string& sensors, const std::string& extra, std::string& error) {
    std::string config = quorindConfig(collector.port(), dir.path(), sensors, extra);
    if (sensors.empty()) {
        // Must match what quorindConfig() writes for an empty value, trailing space included;
        // otherwise the line stays in the configuration.
        const std::string key = "sensors = \n";
        const size_t at = config.find(key);
        if (at != std::string::npos) config.erase(at, key.size());
    }
    if (!daemon.writeConfig(config)) {
        error = "cannot write " + daemon.configPath();
        return false;
    }
    if (daemon.start()) return true;
    error = daemon.startError();
    return false;
}

// Each step decodes the whole stream again, so done sees all the records so far and not just new
// ones. The last map is returned even on timeout or after the daemon has ended, so callers must
// check it themselves.
FsDaemonRig::BySensor FsDaemonRig::recordsUntil(const std::function<bool(BySensor&)>& done, Millis timeout,
                                               Millis step) {
    BySensor bySensor;
    waitUntil(
        [&] {
            IpfixStreamChecker checker(tolerantOfATail());
            bySensor = recordsBySensor(checker.check(collector.bytes(0)));
            return done(bySensor) || !daemon.running();
        },
        timeout, step);
    return bySensor;
}

FsDaemonRig::Stopped FsDaemonRig::stop(const std::string& childPrefix, Millis grace, Millis childWait) {
    // Once the daemon has gone its children would be init's: note them now.
    const std::vector<pid_t> children = childrenNamed(daemon.pid(), childPrefix);
    Stopped result;
    result.children = children.size();
    result.exitCode = daemon.stop(SIGTERM, grace);
    result.output = daemon.out() + daemon.err();
    // Children are waited for one after another, so the times add up: three that stay cost 9 s at
    // the default 3 s each, and childrenLeft becomes 3.
    for (pid_t child : children)
        if (!waitUntil([child] { return processGone(child); }, childWait)) ++result.childrenLeft;
    return result;
}

void FsDaemonRig::expectDecodersAccept() {
    IpfixStreamChecker checker(tolerantOfATail());
    const IpfixConnection conn = checker.check(collector.bytes(0));
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    // With no whole message, this returns before the outside decoders are run.
    ASSERT_FALSE(conn.messages.empty());
    for (const DecodeVerdict& verdict : decodeWithBothDecoders(wholeMessages(collector.bytes(0), conn)))
        EXPECT_TRUE(verdict.ok) << verdict.describe();
}

void FsDaemonRig::expectCleanOutput(const std::string& output) {
    // Matches report names such as AddressSanitizer and LeakSanitizer; the next check finds the
    // "runtime error" lines of the undefined-behaviour sanitizer, which need not contain that
    // word.
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

}  // namespace testsupport
