#include "sensors/GenericStub.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>
#include <string>

#include "sensors/GenericParser.h"
#include "sensors/GenericTestProxy.h"
#include "support/ProcessProbe.h"
#include "support/WaitUntil.h"

namespace {

using generictest::FakeProxyRegistry;
using generictest::fakeProxyPath;
using testsupport::readLines;
using LogNameSpace::esError;
using namespace std::chrono_literals;

// The fake proxy's answer to its n-th request.
std::string defaultReply(int n) {
    return "_response_ begin\n_key_ node:- sensor:- disk:sda part:1\n_val_ reads:" + std::to_string(n) +
           " queue:1 load:0.5 busy:1.5\n_response_ end\n";
}

// Gone or a zombie (tests do not ignore SIGCHLD).
bool ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    const std::string stat = testsupport::readText("/proc/" + std::to_string(pid) + "/stat");
    const std::string::size_type paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

class GenericStubTest : public ::testing::Test {
protected:
    FakeProxyRegistry proxy;
};

TEST_F(GenericStubTest, TwoSensorsOfOneCommandShareOneProxyUntilBothRelease) {
    GenericStub* first = proxy.registry.getInstance(fakeProxyPath(), proxy.args());
    ASSERT_NE(first, nullptr);
    // Outer white space does not change the identity.
    GenericStub* second = proxy.registry.getInstance(fakeProxyPath(), " " + proxy.args() + "\t");
    EXPECT_EQ(second, first);
    EXPECT_EQ(proxy.registry.size(), 1u);
    EXPECT_EQ(first->executeQuery("a"), defaultReply(1));
    EXPECT_EQ(second->executeQuery("b"), defaultReply(2));  // the same process answers
    EXPECT_EQ(proxy.starts().size(), 1u);
    EXPECT_EQ(readLines(proxy.dir.file("requests")), (std::vector<std::string>{"a", "b"}));

    const pid_t pid = first->proxyPid();
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
    EXPECT_FALSE(ended(pid));
    EXPECT_NE(second->executeQuery("c"), "");
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
    EXPECT_EQ(proxy.registry.size(), 0u);
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended(pid); }));
}

TEST_F(GenericStubTest, ArgumentsAreCutAtSemicolonsWithoutEmptyPiecesOrTrimming) {
    GenericStub* stub = proxy.registry.getInstance(fakeProxyPath(), proxy.args(";;--disk;b c; ;"));
    ASSERT_NE(stub, nullptr);
    ASSERT_NE(stub->executeQuery("x"), "");
    const std::string pid = std::to_string(stub->proxyPid());
    EXPECT_EQ(readLines(proxy.dir.file("args." + pid)), (std::vector<std::string>{proxy.dir.path(), "--disk", "b c", " "}));
    // The proxy holds its standard streams only (and bash its script): no pipe of the daemon leaked.
    GenericStub* other = proxy.registry.getInstance(fakeProxyPath(), proxy.args(";other"));
    ASSERT_NE(other, nullptr);
    ASSERT_NE(other->executeQuery("x"), "");
    const std::set<std::string> allowed = {"0", "1", "2", "255"};
    for (const std::string& fd : readLines(proxy.dir.file("fds." + std::to_string(other->proxyPid()))))
        EXPECT_TRUE(allowed.count(fd)) << "descriptor " << fd << " open in the proxy";
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args(";other"));
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args(";;--disk;b c; ;"));
}

TEST_F(GenericStubTest, StandardErrorOfTheProxyIsPartOfTheReply) {
    GenericStub* stub = proxy.registry.getInstance(fakeProxyPath(), proxy.args());
    ASSERT_NE(stub, nullptr);
    const std::string reply = stub->executeQuery("stderr");
    EXPECT_NE(reply.find("diagnostic from the proxy\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("_response_ end\n"), std::string::npos) << reply;
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
}

TEST_F(GenericStubTest, EndTagEndsTheReplyOnlyAtTheStartOfALine) {
    // Past an 8191-byte piece the end tag would once have started a piece.
    const std::string longLine = std::string(8191, 'x') + "_response_ end inside a line\n";
    const std::string text = "_response_ begin\n  _response_ end\n" + longLine + "_key_ a:1\n_val_ v:1\n_response_ end\n";
    ASSERT_TRUE(proxy.dir.write("reply.tricky", text));
    GenericStub* stub = proxy.registry.getInstance(fakeProxyPath(), proxy.args());
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->executeQuery("tricky"), text);
    EXPECT_EQ(stub->executeQuery("next"), defaultReply(2));  // nothing of the first reply left over
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
}

TEST_F(GenericStubTest, BytesAfterTheEndLineOrBeforeARequestDropTheReplyAndRestartTheProxyAtOnce) {
    // In the same read as the end line: this reply may be an earlier one's.
    ASSERT_TRUE(proxy.dir.write("reply.twoblocks", defaultReply(1) + defaultReply(1001)));
    GenericStub* stub = proxy.registry.getInstance(fakeProxyPath(), proxy.args());
    ASSERT_NE(stub, nullptr);
    // The reply is dropped and asked once more of a fresh proxy, whose reply
    // is out of step as well: a proxy out of step at every reply costs its polls.
    EXPECT_EQ(stub->executeQuery("a"), defaultReply(1));
    EXPECT_EQ(stub->executeQuery("twoblocks"), "");
    EXPECT_TRUE(proxy.logged(esError, "wrote more right after its reply to the request twoblocks: its replies were "
                                      "out of step, so it is restarted"));
    EXPECT_EQ(proxy.starts().size(), 3u);
    // Caught out of step, it has not failed: started afresh at once, without
    // the gate's wait; in the episode a fresh proxy's first reply is asked again.
    EXPECT_EQ(stub->executeQuery("a"), defaultReply(2));
    ASSERT_EQ(proxy.starts().size(), 4u);

    // Written after a pause: found before the next request.
    EXPECT_EQ(stub->executeQuery("late"), defaultReply(3));
    const pid_t pid = stub->proxyPid();
    ASSERT_TRUE(testsupport::waitUntil([pid] { return testsupport::waitsOnStandardInput(pid); }));
    EXPECT_EQ(stub->executeQuery("b"), defaultReply(2));
    EXPECT_EQ(proxy.starts().size(), 5u);
    // The second catch of the episode is counted, not logged again: the
    // logger would fold the line anyway.
    EXPECT_FALSE(proxy.logged(esError, "wrote unasked bytes before the request b"));
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
}

TEST_F(GenericStubTest, PartialReplyThenDeathThenRestartAfterTheSpacing) {
    GenericStub* stub = proxy.registry.getInstance(fakeProxyPath(), proxy.args());
    ASSERT_NE(stub, nullptr);
    const pid_t pid = stub->proxyPid();
    EXPECT_EQ(stub->executeQuery("partial"),
              "_response_ begin\n_key_ node:- sensor:- disk:sda part:1\n_val_ reads:5\n");
    ASSERT_TRUE(testsupport::waitUntil([&] { return ended(pid); }));

    // The request to the gone proxy fails; within the spacing no new start.
    EXPECT_EQ(stub->executeQuery("q1"), "");
    proxy.seconds += 2;
    EXPECT_EQ(stub->executeQuery("q2"), "");
    EXPECT_EQ(proxy.starts().size(), 1u);
    proxy.seconds += 1;  // more than 2 s since the start
    EXPECT_EQ(stub->executeQuery("q3"), defaultReply(1));
    EXPECT_EQ(proxy.starts().size(), 2u);
    EXPECT_NE(stub->proxyPid(), pid);
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
}

// Its output has ended, so it can never answer again; left running, it
// would take requests it never reads until a write blocks for good.
TEST_F(GenericStubTest, ProxyThatClosesItsOutputButStaysIsStoppedAndStartedAgain) {
    GenericStub* stub = proxy.registry.getInstance(fakeProxyPath(), proxy.args());
    ASSERT_NE(stub, nullptr);
    const pid_t pid = stub->proxyPid();
    EXPECT_EQ(stub->executeQuery("mute"), "");
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended(pid); })) << "the mute proxy was left running";
    proxy.seconds += 3;
    EXPECT_EQ(stub->executeQuery("q"), defaultReply(1));
    EXPECT_NE(stub->proxyPid(), pid);
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
}

TEST(GenericStubLimits, AHungProxyIsStoppedAtTheTimeLimitAndStartedAgainLater) {
    // Long enough for a proxy started on a loaded machine to answer.
    FakeProxyRegistry proxy(2000ms);
    GenericStub* stub = proxy.registry.getInstance(fakeProxyPath(), proxy.args());
    ASSERT_NE(stub, nullptr);
    const pid_t pid = stub->proxyPid();
    EXPECT_EQ(stub->executeQuery("hang"), "");
    EXPECT_TRUE(proxy.logged(esError, "did not complete its reply to hang within 2000 ms; it is restarted"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return ended(pid); }));
    proxy.seconds += 3;
    EXPECT_EQ(stub->executeQuery("again"), defaultReply(1));
    proxy.registry.closeInstance(fakeProxyPath(), proxy.args());
}

TEST_F(GenericStubTest, CommandThatCannotBeRunGivesNoStub) {
    ASSERT_TRUE(proxy.dir.write("plain", "#!/bin/sh\n"));  // not executable
    for (const std::string& cmd : {proxy.dir.file("absent"), proxy.dir.file("plain"), " " + fakeProxyPath()}) {
        EXPECT_EQ(proxy.registry.getInstance(cmd, proxy.args()), nullptr) << cmd;
        EXPECT_TRUE(proxy.logged(esError, "Proxy " + cmd + " doesn't exist or is not executable. Pls check config"));
    }
    EXPECT_EQ(proxy.registry.size(), 0u);
    proxy.registry.closeInstance(proxy.dir.file("absent"), proxy.args());  // unknown: nothing happens
}

TEST(GenericStubIdentity, TrimsCommandAndArgumentsAndJoinsThem) {
    EXPECT_EQ(GenericStub::getProxyId(" /bin/p\n", "\ta;b "), "/bin/p||a;b");
}

}  // namespace
