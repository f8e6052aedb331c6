// The Ceph proxy client against the fake proxy: replies up to the terminator,
// restarts spaced on a test clock, the exchange time limit, turns taken by
// two threads, and the shared instance's life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sensors/ceph/CephProxyFixture.h"
#include "sensors/ceph/CephStub.h"
#include "support/ProcessProbe.h"
#include "support/WaitUntil.h"
#include "support/fake/CapturingLogger.h"

using LogNameSpace::esError;

namespace {

class CephStubTest : public ::testing::Test {
protected:
    std::unique_ptr<CephStub> start() {
        return std::unique_ptr<CephStub>(CephStub::create(proxyDir.proxy(), &log, [this] { return now.load(); }));
    }
    void advance(std::chrono::seconds s) { now = now.load() + s; }

    CephProxyDir proxyDir;
    CapturingLogger log;
    std::atomic<RestartGate::Clock::time_point> now{RestartGate::Clock::time_point(std::chrono::hours(1))};
};

TEST_F(CephStubTest, ReplyIsTheLinesBeforeTheTerminator) {
    proxyDir.reply("cluster", "a:1,b:2\nc:3\n");
    proxyDir.reply("pool", "");
    std::unique_ptr<CephStub> stub = start();
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->executeQuery("cluster"), "a:1,b:2\nc:3\n");
    EXPECT_EQ(stub->executeQuery("pool"), "");  // the terminator alone: no results
    // Lines that only look like the terminator are reply text; the one after them ends it.
    proxyDir.reply("cluster", " .\n.\r\nd:4\n");
    EXPECT_EQ(stub->executeQuery("cluster"), " .\n.\r\nd:4\n");
    const std::string longLine = "k:" + std::string(9998, 'v');
    proxyDir.reply("cluster", longLine + "\n");
    EXPECT_EQ(stub->executeQuery("cluster"), longLine + "\n");
    EXPECT_EQ(proxyDir.lines("starts"), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CephStubTest, ABlockRightAfterTheTerminatorDropsTheReplyWhichIsAskedAgainOfAFreshProxy) {
    // A terminated block of its own after the reply, as a confused proxy might send.
    proxyDir.reply("cluster", "a:1\n.\nkind:stray\n");
    proxyDir.reply("pool", "p:2\n");
    std::unique_ptr<CephStub> stub = start();
    ASSERT_NE(stub, nullptr);
    // The reply is dropped and asked once more of a fresh proxy, whose reply
    // is out of step as well: a proxy out of step at every reply costs its polls.
    EXPECT_EQ(stub->executeQuery("pool"), "p:2\n");
    EXPECT_EQ(stub->executeQuery("cluster"), "");
    EXPECT_TRUE(log.contains(esError, "ceph proxy " + proxyDir.proxy() +
                                          " wrote more right after its reply to the request cluster: its replies "
                                          "were out of step, so it is restarted"));
    EXPECT_EQ(proxyDir.lines("starts"), 3u);
    // Caught out of step, it has not failed: started afresh at once, without
    // the gate's wait; in the episode a fresh proxy's first reply is asked again.
    EXPECT_EQ(stub->executeQuery("pool"), "p:2\n");
    EXPECT_EQ(proxyDir.lines("starts"), 4u);
}

TEST_F(CephStubTest, AProxyThatEndedIsRestartedOnlyAfterTwoSeconds) {
    proxyDir.reply("cluster", "a:1\n");
    proxyDir.behave("once");
    std::unique_ptr<CephStub> stub = start();
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->executeQuery("cluster"), "a:1\n");
    // The proxy is gone: the write fails, and no new proxy within the spacing.
    ASSERT_TRUE(testsupport::waitUntil([&] { return stub->executeQuery("cluster").empty() && !stub->isOperational(); }));
    advance(std::chrono::seconds(2));
    EXPECT_EQ(stub->executeQuery("cluster"), "");
    EXPECT_EQ(proxyDir.lines("starts"), 1u);
    advance(std::chrono::seconds(1));
    proxyDir.stopBehaving("once");
    EXPECT_EQ(stub->executeQuery("cluster"), "a:1\n");
    EXPECT_EQ(proxyDir.lines("starts"), 2u);
    // Its end is told once, as its pidfd showed it.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "ended (exit status 0)"));
}

TEST_F(CephStubTest, AProxyEndingMidReplyGivesTheLinesSoFar) {
    proxyDir.reply("cluster", "a:1\nb:2\n");
    proxyDir.behave("partial");
    std::unique_ptr<CephStub> stub = start();
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->executeQuery("cluster"), "a:1\nb:2\n");
    EXPECT_EQ(stub->executeQuery("cluster"), "");
    EXPECT_FALSE(stub->isOperational());
}

TEST_F(CephStubTest, AProxyThatStopsAnsweringIsGivenUpAtTheTimeLimit) {
    proxyDir.behave("hang");
    std::unique_ptr<CephStub> stub = start();
    ASSERT_NE(stub, nullptr);
    stub->setExchangeTimeLimit(std::chrono::milliseconds(200));
    EXPECT_EQ(stub->executeQuery("cluster"), "");
    EXPECT_FALSE(stub->isOperational());
    EXPECT_TRUE(log.contains(esError, "did not complete its reply to cluster within 200 ms"));
    // A new proxy past the spacing answers again (given time on a busy machine).
    stub->setExchangeTimeLimit(std::chrono::seconds(10));
    proxyDir.stopBehaving("hang");
    proxyDir.reply("cluster", "a:1\n");
    advance(std::chrono::seconds(3));
    EXPECT_EQ(stub->executeQuery("cluster"), "a:1\n");
}

TEST_F(CephStubTest, ExchangesOfTwoThreadsTakeTurns) {
    proxyDir.replyFromFixture("cluster", "CephCluster.reply");
    proxyDir.replyFromFixture("pool", "CephPool.reply");
    const std::string cluster = testsupport::readText(proxyDir.dir.file("cluster.reply"));
    const std::string pool = testsupport::readText(proxyDir.dir.file("pool.reply"));
    std::unique_ptr<CephStub> stub = start();
    ASSERT_NE(stub, nullptr);
    std::atomic<int> wrong{0};
    auto run = [&](const char* query, const std::string& want) {
        for (int i = 0; i < 30; ++i) wrong += stub->executeQuery(query) != want;
    };
    std::thread a(run, "cluster", cluster), b(run, "pool", pool);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(CephStubTest, NoProxyAtThePathGivesNoClientAndOneError) {
    SharedClient<CephStub> clients([this, refused = false]() mutable -> CephStub* {
        if (refused) return nullptr;
        CephStub* stub = CephStub::create(proxyDir.dir.file("missing"), &log);
        refused = stub == nullptr;
        return stub;
    });
    EXPECT_EQ(clients.acquire(), nullptr);
    EXPECT_EQ(clients.acquire(), nullptr);
    EXPECT_EQ(log.count(esError, "CephProxy " + proxyDir.dir.file("missing") +
                                     " doesn't exist or is not executable. Pls check config"),
              1u);
    // A file that is not executable is refused the same way.
    ASSERT_TRUE(proxyDir.dir.write("plain", "#!/bin/sh\n"));
    EXPECT_EQ(CephStub::create(proxyDir.dir.file("plain"), &log), nullptr);
}

TEST_F(CephStubTest, SharedClientIsNotMadeAgainAfterTheLastRelease) {
    proxyDir.reply("cluster", "a:1\n");
    SharedClient<CephStub> clients([this] { return CephStub::create(proxyDir.proxy(), &log); });
    CephStub* first = clients.acquire();
    CephStub* second = clients.acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->executeQuery("cluster"), "a:1\n");
    clients.release(first);
    clients.release(second);
    EXPECT_EQ(clients.acquire(), nullptr);
    EXPECT_EQ(proxyDir.lines("starts"), 1u);
}

}  // namespace
