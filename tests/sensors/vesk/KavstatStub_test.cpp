// The counter-tool client against a stand-in relay (tests/fakes): greeting,
// events around replies, split and stalled replies, a relay that closes,
// restart spacing on a test clock, concurrent queries and the shared
// instance's lifecycle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sensors/vesk/KavstatStub.h"
#include "support/TempDir.h"
#include "support/fake/CapturingLogger.h"

namespace {

using Clock = std::chrono::steady_clock;

class KavstatStubTest : public ::testing::Test {
protected:
    // A relay program in the test's directory that runs the stand-in in mode.
    std::string relayFor(const std::string& mode) {
        const std::string path = dir.file("relay-" + mode);
        const std::string script = "#!/bin/sh\nexec " KELVO_SOURCE_DIR "/tests/fakes/kavstat_relay.sh " + mode + " " +
                                   logPath() + "\n";
        EXPECT_TRUE(testsupport::writeFile(path, script));
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }
    std::string logPath() const { return dir.file("relay.log"); }
    // Relay starts and queries, in the order the stand-in saw them.
    std::vector<std::string> relayLog() const {
        std::vector<std::string> lines;
        std::string text = testsupport::readText(logPath()), line;
        for (char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        return lines;
    }
    size_t starts() const {
        size_t n = 0;
        for (const std::string& line : relayLog()) n += line == "start";
        return n;
    }

    std::unique_ptr<KavstatStub> makeStub(const std::string& mode) {
        auto capture = std::make_unique<CapturingLogger>();
        log = capture.get();
        RestartGate gate(std::chrono::seconds(2), [this] { return Clock::time_point(std::chrono::seconds(now.load())); });
        return std::make_unique<KavstatStub>(std::move(capture), relayFor(mode), std::move(gate));
    }

    testsupport::TempDir dir;
    CapturingLogger* log = nullptr;
    std::atomic<long long> now{1000};  // the restart gate's clock, in seconds
};

TEST_F(KavstatStubTest, QueryReturnsItsReply) {
    auto stub = makeStub("normal");
    ASSERT_TRUE(stub->isConnected());
    auto reply = stub->executeQuery("kavstat vfss");
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->isResponse());
    EXPECT_EQ(reply->getName(), "vfss");
    ASSERT_EQ(reply->getNumRecords(), 1u);
    EXPECT_STREQ(reply->getRecordList()->front().getStrMain("_q_", *log), "vfss");
    EXPECT_EQ(relayLog(), (std::vector<std::string>{"start", "kavstat vfss"}));
}

TEST_F(KavstatStubTest, EventsInTheSameWriteAsTheReplyAreSkippedAndTheReplyKept) {
    auto stub = makeStub("events");
    for (const char* name : {"ns", "is"}) {
        auto reply = stub->executeQuery(std::string("kavstat ") + name);
        ASSERT_NE(reply, nullptr) << name;
        EXPECT_TRUE(reply->isResponse());
        EXPECT_EQ(reply->getName(), name);
    }
}

TEST_F(KavstatStubTest, ReplySplitMidLineArrivesWhole) {
    auto stub = makeStub("split");
    auto reply = stub->executeQuery("kavstat ds");
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->isResponse());
    EXPECT_STREQ(reply->getRecordList()->front().getStrMain("_q_", *log), "ds");
}

TEST_F(KavstatStubTest, NoGreetingOrRelayFailureLeavesItDisconnected) {
    for (const char* mode : {"silent", "refuse"}) {
        SCOPED_TRACE(mode);
        auto stub = makeStub(mode);
        EXPECT_FALSE(stub->isConnected());
        EXPECT_EQ(log->count(LogNameSpace::esError, "No or invalid response from KAVSTAT proxy."), 1u);
    }
}

TEST_F(KavstatStubTest, ClosedRelayIsRestartedOnlyAfterTheSpacing) {
    auto stub = makeStub("close");
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr);
    EXPECT_FALSE(stub->isConnected());
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr);
    now += 2;
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr);
    EXPECT_EQ(starts(), 1u) << "no start within the spacing";
    now += 1;
    EXPECT_EQ(stub->executeQuery("kavstat is"), nullptr);
    EXPECT_EQ(relayLog(), (std::vector<std::string>{"start", "kavstat ns", "start", "kavstat is"}));
}

TEST_F(KavstatStubTest, StalledReplyIsCutAndItsTailLosesTheNextQuery) {
    auto stub = makeStub("stall");
    auto cut = stub->executeQuery("kavstat ds");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->getType(), KavstatResponse::unknown);
    EXPECT_EQ(cut->getNumRecords(), 0u);
    EXPECT_EQ(stub->executeQuery("kavstat ds"), nullptr);
    EXPECT_FALSE(stub->isConnected());
}

TEST_F(KavstatStubTest, QueryWithALineBreakIsRefusedWithoutLosingTheLink) {
    auto stub = makeStub("normal");
    EXPECT_EQ(stub->executeQuery("kavstat ns\nkavstat is"), nullptr);
    EXPECT_TRUE(stub->isConnected());
    EXPECT_NE(stub->executeQuery("kavstat ns"), nullptr);
}

TEST_F(KavstatStubTest, ConcurrentQueriesEachGetTheirOwnReply) {
    auto stub = makeStub("normal");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "q" + std::to_string(t);
            for (int i = 0; i < 20; ++i) {
                auto reply = stub->executeQuery("kavstat " + name);
                if (!reply || !reply->isResponse() || reply->getName() != name) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(KavstatStubTest, SharedInstanceIsNotMadeAgainAfterTheLastRelease) {
    SharedClient<KavstatStub> shared([this] { return makeStub("normal").release(); });
    KavstatStub* first = shared.acquire();
    KavstatStub* second = shared.acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    shared.release(first);
    EXPECT_NE(second->executeQuery("kavstat ns"), nullptr) << "one reference is still held";
    shared.release(second);
    EXPECT_EQ(shared.acquire(), nullptr);
}

TEST(KavstatStubConfig, RelayPathThatIsNotExecutableMakesNoClient) {
    EXPECT_EQ(KavstatStub::createFromConfig(), nullptr);
}

TEST(KavstatStubFile, ReplyFromAFile) {
    testsupport::TempDir dir;
    CapturingLogger log;
    ASSERT_TRUE(dir.write("vfss.reply", testsupport::readText(KELVO_SOURCE_DIR "/tests/fixtures/vesk/vfss.reply")));
    KavstatStub stub(std::make_unique<CapturingLogger>(), dir.file("no-relay"));
    EXPECT_FALSE(stub.isConnected());
    auto reply = stub.createKavstatResponseFromFile(dir.file("vfss.reply"));
    EXPECT_TRUE(reply->isResponse());
    uint32_t count = 0;
    uint64_t micros = 0;
    EXPECT_TRUE(reply->getRecordList()->front().getIntFP64PairMain("_opens_", count, micros, log));
    EXPECT_EQ(be32toh(count), 12u);
    EXPECT_EQ(be64toh(micros), 2u);
    EXPECT_TRUE(stub.createKavstatResponseFromFile(dir.file("missing"))->isEOF());
}

}  // namespace
