// The counter-tool client over the real relay program (its test build) and
// the fake counter service: greeting, replies, events between replies, the
// service closing or never greeting, the relay's own first-second rule,
// restart spacing, and hostile services (huge or unterminated replies, a
// relay killed mid-query). No relay process or descriptor may be left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "sensors/SourceLadder.h"
#include "sensors/vesk/CounterQuery.h"
#include "sensors/vesk/KavstatStub.h"
#include "util/IdleOutput.h"
#include "sensors/vesk/ReplyLines.h"
#include "support/CaseName.h"
#include "support/FakeCounterService.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/fake/CapturingLogger.h"

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

const std::string kSocket = std::string(KELVO_VESK_FAKE_DIR) + "/kavstatSocket";
const char* const kRelayComm = "KavstatSockProx";
const Millis kWait(10000);

std::string fixture(const std::string& name) { return readText(vesktest::fixturePath(name)); }

class KavstatStubRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        mkdir(KELVO_VESK_FAKE_DIR, 0755);
        unlink(kSocket.c_str());
        // The relay's pipe watch keeps one descriptor for the process.
        ASSERT_TRUE(IdleOutput::start());
        descriptorsBefore = openDescriptorCount();
    }
    void TearDown() override {
        stub.reset();
        service.stop();
        EXPECT_EQ(countChildren(getpid(), kRelayComm), 0u) << "a relay was left running or unreaped";
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "descriptors leaked";
    }

    void makeStub() {
        auto capture = std::make_unique<CapturingLogger>();
        log = capture.get();
        RestartGate gate(std::chrono::seconds(2), [this] { return Clock::time_point(std::chrono::seconds(now.load())); });
        stub = std::make_unique<KavstatStub>(std::move(capture), KAVSTAT_SOCK_PROXY_TEST, std::move(gate));
    }

    FakeCounterService service{kSocket};
    std::unique_ptr<KavstatStub> stub;
    CapturingLogger* log = nullptr;
    std::atomic<long long> now{1000};  // the restart gate's clock, in seconds
    std::size_t descriptorsBefore = 0;
};

TEST_F(KavstatStubRelayTest, GreetingThenFixtureReplyWithItsValues) {
    const std::string vfss = fixture("VeskVFS_one_record.reply");
    service.setReply("kavstat vfss", vfss);
    ASSERT_TRUE(service.start());
    makeStub();
    ASSERT_TRUE(stub->isConnected());
    for (int poll = 0; poll < 3; ++poll) {
        SCOPED_TRACE(poll);
        auto reply = stub->executeQuery("kavstat vfss");
        ASSERT_NE(reply, nullptr);
        EXPECT_TRUE(reply->isResponse());
        EXPECT_EQ(reply->getName(), "vfss");
        ASSERT_EQ(reply->getNumRecords(), 1u);
        uint32_t count = 0;
        uint64_t micros = 0;
        EXPECT_TRUE(reply->getRecordList()->front().getIntFP64PairMain("_opens_", count, micros, *log));
        EXPECT_EQ(be32toh(count), 12u);
        EXPECT_EQ(be64toh(micros), 2u);
    }
    EXPECT_EQ(service.requests(), std::vector<std::string>(3, "kavstat vfss"));
    EXPECT_EQ(service.connectionCount(), 1u) << "one relay serves every query";
}

TEST_F(KavstatStubRelayTest, EventsBeforeAndBetweenRepliesAreSkipped) {
    const std::string reply = "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0 _reads_ 42\n_response_ end\n";
    service.setReply("kavstat ns", "_event_ tick _n_ 1\n_event_ tock _n_ 2\n" + reply);
    ASSERT_TRUE(service.start());
    makeStub();
    ASSERT_TRUE(stub->isConnected());
    for (int poll = 0; poll < 3; ++poll) {
        SCOPED_TRACE(poll);
        // Unsolicited events waiting in the pipe before the query's reply.
        ASSERT_TRUE(service.sendToAll("_event_ mount _fs_ fs1\n"));
        auto got = stub->executeQuery("kavstat ns");
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(got->isResponse());
        EXPECT_EQ(got->getName(), "ns");
        EXPECT_EQ(got->getRecordList()->front().getStrMain("_reads_", *log), std::string("42"));
    }
}

TEST_F(KavstatStubRelayTest, ReplyInPiecesArrivesWhole) {
    service.setReplyPieces("kavstat ds",
                           {"_response_ begin kavstat ds\n_kavstat::ds _rc", "_ 0 _q_ ds\n", "_response_ end\n"},
                           Millis(100));
    ASSERT_TRUE(service.start());
    makeStub();
    auto reply = stub->executeQuery("kavstat ds");
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->isResponse());
    EXPECT_STREQ(reply->getRecordList()->front().getStrMain("_q_", *log), "ds");
}

TEST_F(KavstatStubRelayTest, NoGreetingLeavesItDisconnected) {
    service.setGreeting("");
    ASSERT_TRUE(service.start());
    makeStub();
    EXPECT_FALSE(stub->isConnected());
    EXPECT_EQ(log->count(LogNameSpace::esError, "No or invalid response from KAVSTAT proxy."), 1u);
}

TEST_F(KavstatStubRelayTest, MissingServiceGivesTheRelayMessageAndNoClient) {
    makeStub();
    EXPECT_FALSE(stub->isConnected());
    EXPECT_EQ(log->count(LogNameSpace::esError, "No or invalid response from KAVSTAT proxy."), 1u);
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr) << "within the restart spacing";
}

// The relay ends by itself when no request comes within its first second;
// the daemon's first poll may well come later than that.
TEST_F(KavstatStubRelayTest, FirstQueryAfterTheRelaysIdleSecondStillGetsItsReply) {
    const std::string reply = "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0 _reads_ 7\n_response_ end\n";
    service.setReply("kavstat ns", reply);
    ASSERT_TRUE(service.start());
    makeStub();
    ASSERT_TRUE(stub->isConnected());
    ASSERT_TRUE(service.waitForPeerClosed(1, kWait)) << "the idle relay ends";
    auto got = stub->executeQuery("kavstat ns");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->isResponse());
    EXPECT_EQ(service.requests(), std::vector<std::string>{"kavstat ns"});
}

TEST_F(KavstatStubRelayTest, ServiceClosingLosesTheLinkAndTheRestartWaitsForTheSpacing) {
    const std::string reply = "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0 _reads_ 7\n_response_ end\n";
    service.setReply("kavstat ns", reply);
    ASSERT_TRUE(service.start());
    makeStub();
    ASSERT_NE(stub->executeQuery("kavstat ns"), nullptr);
    ASSERT_TRUE(service.closeConnections());
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr);
    EXPECT_FALSE(stub->isConnected());
    now += 2;
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr);
    EXPECT_EQ(service.connectionCount(), 1u) << "no start within the spacing";
    now += 1;
    auto got = stub->executeQuery("kavstat ns");
    ASSERT_NE(got, nullptr) << "a restarted relay skips the greeting";
    EXPECT_TRUE(got->isResponse());
    EXPECT_EQ(service.connectionCount(), 2u);
    // A restart of the service proves nothing: the relay's replies name their
    // query, so its end is no reason to watch it.
    EXPECT_FALSE(stub->caught());
    EXPECT_FALSE(log->contains(LogNameSpace::esWarning, "watched"));
    EXPECT_FALSE(log->contains(LogNameSpace::esError, "out of step"));
}

TEST_F(KavstatStubRelayTest, HugeReplyIsCutAtTheCapAndTheRelayDropped) {
    // 100 MiB of record lines and no end: more than any cluster's reply.
    const std::string huge = FakeCounterService::endlessReply("big", 100u << 20);
    service.setReply("kavstat big", huge);
    service.setReply("kavstat ns", "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0\n_response_ end\n");
    ASSERT_TRUE(service.start());
    makeStub();
    EXPECT_EQ(stub->executeQuery("kavstat big"), nullptr);
    EXPECT_FALSE(stub->isConnected());
    EXPECT_EQ(log->count(LogNameSpace::esError, "The reply of KAVSTAT proxy to kavstat big exceeds 33554432 bytes of "
                                                "text, or 268435456 bytes parsed; it is restarted"),
              1u);
    now += 3;
    auto got = stub->executeQuery("kavstat ns");
    ASSERT_NE(got, nullptr) << "a fresh relay after the spacing";
    EXPECT_TRUE(got->isResponse());
}

TEST_F(KavstatStubRelayTest, LineWithoutNewlineThenStallIsCutAfterTheSilence) {
    service.setReply("kavstat ns", "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0 _reads_ 7");
    ASSERT_TRUE(service.start());
    makeStub();
    auto cut = stub->executeQuery("kavstat ns");
    ASSERT_NE(cut, nullptr);
    EXPECT_FALSE(cut->isResponse()) << "a reply without its end is no result";
    EXPECT_FALSE(cut->hasValues());
}

TEST_F(KavstatStubRelayTest, RelayKilledMidQueryEndsTheQueryAndIsReaped) {
    service.setReply("kavstat fs", "_response_ begin kavstat fs\n_response_ end\n");
    service.setReplyPieces("kavstat ns", {"_response_ begin kavstat ns\n", "_response_ end\n"}, Millis(3000));
    ASSERT_TRUE(service.start());
    makeStub();
    // A first query answered: a relay that ends before its first reply line
    // is tried again once for the first query only, and the kill below may
    // land before the begin line has passed.
    ASSERT_NE(stub->executeQuery("kavstat fs"), nullptr);
    std::atomic<bool> done{false};
    std::unique_ptr<KavstatResponse> got;
    std::thread query([&] {
        got = stub->executeQuery("kavstat ns");
        done = true;
    });
    ASSERT_TRUE(service.waitForRequests(2, kWait));
    std::vector<ChildInfo> relays = childrenOf(getpid());
    ASSERT_EQ(relays.size(), 1u);
    kill(relays.front().pid, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, kWait));
    query.join();
    EXPECT_FALSE(got && got->isResponse());
    EXPECT_FALSE(stub->isConnected());
}

TEST_F(KavstatStubRelayTest, StalledReplyIsCutAndItsTailLosesTheNextQuery) {
    service.setReplyPieces("kavstat ds", {"_response_ begin kavstat ds\n_kavstat::ds _rc_ 0 _q_ ds\n", "_response_ end\n"},
                           Millis(1500));
    ASSERT_TRUE(service.start());
    makeStub();
    auto cut = stub->executeQuery("kavstat ds");
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->getType(), KavstatResponse::unknown);
    EXPECT_EQ(cut->getNumRecords(), 0u);
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 1; }, kWait));
    EXPECT_EQ(stub->executeQuery("kavstat ds"), nullptr) << "the late end line is read as this reply";
    EXPECT_FALSE(stub->isConnected());
}

std::string counterReply(const std::string& name, int reads) {
    return "_response_ begin kavstat " + name + "\n_kavstat::" + name + " _rc_ 0 _reads_ " + std::to_string(reads) +
           "\n_response_ end\n";
}

std::string readsOf(const std::unique_ptr<KavstatResponse>& reply, Logger& log) {
    if (!reply || !reply->isResponse()) return "<none>";
    const char* reads = reply->getRecordList()->front().getStrMain("_reads_", log);
    return reply->getName() + " " + (reads ? reads : "-");
}

TEST_F(KavstatStubRelayTest, BlockRightAfterAReplyDropsItAndStartsAFreshConnection) {
    service.setReply("kavstat ns", counterReply("ns", 42) + counterReply("fs", 1000));
    service.setReply("kavstat fs", counterReply("fs", 7));
    ASSERT_TRUE(service.start());
    makeStub();
    // A fresh relay's first reply cannot be a late block: only later ones are dropped.
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat fs"), *log), "fs 7");
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr) << "more came right after its end line";
    EXPECT_EQ(log->count(LogNameSpace::esError, "KAVSTAT proxy wrote more right after its reply to the request "
                                                "kavstat ns: its replies were out of step, so it is restarted"),
              1u);
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat fs"), *log), "fs 7") << "started afresh at once";
    EXPECT_EQ(service.connectionCount(), 2u);
}

// A late block that names an earlier query, come while another waits, is
// that query's proof alone: the waiting query reads on for its own reply,
// from the same relay.
TEST_F(KavstatStubRelayTest, LateBlockAnsweringAnEarlierQueryIsSkippedAndProvesThatQueryAlone) {
    service.setReply("kavstat fs", counterReply("fs", 7));
    // The tail comes only after the next query went out.
    service.setReplyPieces("kavstat ns", {counterReply("ns", 42), counterReply("fs", 1000)}, Millis(300));
    service.setReplyPieces("kavstat is", {"", counterReply("is", 5)}, Millis(700));
    ASSERT_TRUE(service.start());
    makeStub();
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat fs"), *log), "fs 7");
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat ns"), *log), "ns 42");
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat is"), *log), "is 5");
    EXPECT_EQ(log->count(LogNameSpace::esError, "KAVSTAT proxy sent a reply to kavstat fs while waiting for the reply "
                                                "to kavstat is: its replies were out of step, so the replies to what "
                                                "it names are watched"),
              1u);
    EXPECT_TRUE(stub->caught("kavstat fs"));
    EXPECT_FALSE(stub->caught("kavstat is"));
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat fs"), *log), "fs 7");
    EXPECT_EQ(service.connectionCount(), 1u) << "the relay was kept";
}

// Record lines before a reply's begin line are the tail of an earlier reply
// (one still being written when the query went out): the parser would make
// them this reply's first record.
TEST_F(KavstatStubRelayTest, RecordLinesBeforeTheBeginLineDropTheReply) {
    service.setReply("kavstat ns", "_kavstat::fs _rc_ 0 _reads_ 1000\n" + counterReply("ns", 42));
    service.setReply("kavstat fs", counterReply("fs", 7));
    ASSERT_TRUE(service.start());
    makeStub();
    EXPECT_EQ(stub->executeQuery("kavstat ns"), nullptr);
    EXPECT_EQ(log->count(LogNameSpace::esError, "KAVSTAT proxy sent the tail of an earlier reply while waiting for the "
                                                "reply to kavstat ns: its replies were out of step, so it is "
                                                "restarted"),
              1u);
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat fs"), *log), "fs 7");
    EXPECT_EQ(service.connectionCount(), 2u);
}

// Two sensors asking the same query (as the two virtual-disk sensors do)
// cannot tell a late copy from their own reply by its name: only by time. A
// service that answers in 40 ms and sends a marked copy 40 ms after each
// reply, polled as the daemon polls (the two sensors back to back, then a
// pause to the next round), is caught at the latest in the round after its
// first copy; from then on the relay is watched and no copy is taken. The
// cheap check of a relay not yet caught leaves at most the copy before the
// catch.
TEST_F(KavstatStubRelayTest, ALateCopyOfASlowServiceIsTakenAtMostOnceBeforeItIsCaught) {
    service.setReplyPieces("kavstat vios", {"", counterReply("vios", 7), counterReply("vios", 999)}, Millis(40));
    ASSERT_TRUE(service.start());
    makeStub();
    int copiesTaken = 0, copiesAfterTheCatch = 0;
    for (int round = 0; round < 8; ++round) {
        for (int sensor = 0; sensor < 2; ++sensor) {
            const bool caught = log->contains(LogNameSpace::esError, "its replies were out of step");
            if (readsOf(stub->executeQuery("kavstat vios"), *log) != "vios 999") continue;
            ++copiesTaken;
            if (caught) ++copiesAfterTheCatch;
        }
        std::this_thread::sleep_for(Millis(150));
    }
    EXPECT_LE(copiesTaken, 1);
    EXPECT_EQ(copiesAfterTheCatch, 0);
    EXPECT_TRUE(log->contains(LogNameSpace::esError, "its replies were out of step, so it is restarted"));
}

// One sensor's malformed reply fails that sensor's polls only: the relay,
// shared by every counter sensor, stays and serves the others.
TEST_F(KavstatStubRelayTest, AMalformedReplyFailsOnlyItsOwnPollsAndKeepsTheRelay) {
    service.setReply("kavstat plios", "_response_ begin kavstat plios\n_kavstat::plios _rc_ 0 _reads_ 1\n"
                                      "pool_data1 _reads_ 2\n_kavstat::plios _reads_ 3\n_response_ end\n");
    service.setReply("kavstat vfss", counterReply("vfss", 7));
    ASSERT_TRUE(service.start());
    makeStub();
    constexpr int kPolls = 20;
    std::atomic<int> good{0}, badTaken{0};
    std::thread other([&] {
        for (int i = 0; i < kPolls; ++i)
            if (readsOf(stub->executeQuery("kavstat vfss"), *log) == "vfss 7") ++good;
    });
    for (int i = 0; i < kPolls; ++i)
        if (stub->executeQuery("kavstat plios") != nullptr) ++badTaken;
    other.join();
    EXPECT_EQ(good.load(), kPolls);
    EXPECT_EQ(badTaken.load(), 0);
    EXPECT_EQ(log->count(LogNameSpace::esError,
                         "Malformed line in the reply to kavstat plios, which fails this poll: 'pool_data1 _reads_ 2'"),
              1u);
    EXPECT_EQ(service.connectionCount(), 1u) << "the relay was dropped";
    EXPECT_FALSE(log->contains(LogNameSpace::esError, "out of step"));
}

// The tool's events between replies are its protocol, not bytes out of step.
TEST_F(KavstatStubRelayTest, EventsBetweenRepliesAreSkippedWithoutALine) {
    service.setReply("kavstat ns", counterReply("ns", 42) + "_event_ tick _n_ 1\n");
    service.setReply("kavstat fs", counterReply("fs", 7));
    ASSERT_TRUE(service.start());
    makeStub();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(readsOf(stub->executeQuery("kavstat ns"), *log), "ns 42");
        ASSERT_TRUE(service.sendToAll("_event_ tock _n_ 2\n"));
        EXPECT_EQ(readsOf(stub->executeQuery("kavstat fs"), *log), "fs 7");
    }
    EXPECT_TRUE(log->lines().empty()) << log->lines().front().text;
    EXPECT_EQ(service.connectionCount(), 1u);
}

TEST_F(KavstatStubRelayTest, QueryWithALineBreakIsRefusedWithoutLosingTheLink) {
    service.setReply("kavstat ns", "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0\n_response_ end\n");
    ASSERT_TRUE(service.start());
    makeStub();
    EXPECT_EQ(stub->executeQuery("kavstat ns\nkavstat is"), nullptr);
    EXPECT_TRUE(stub->isConnected());
    EXPECT_NE(stub->executeQuery("kavstat ns"), nullptr);
    EXPECT_EQ(service.requests(), std::vector<std::string>{"kavstat ns"});
}

TEST_F(KavstatStubRelayTest, ConcurrentQueriesEachGetTheirOwnReply) {
    for (int t = 0; t < 4; ++t) {
        const std::string name = "q" + std::to_string(t);
        service.setReply("kavstat " + name,
                         "_response_ begin kavstat " + name + "\n_kavstat::" + name + " _rc_ 0\n_response_ end\n");
    }
    ASSERT_TRUE(service.start());
    makeStub();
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
    EXPECT_EQ(service.connectionCount(), 1u);
}

TEST_F(KavstatStubRelayTest, SharedInstanceIsNotMadeAgainAfterTheLastRelease) {
    service.setReply("kavstat ns", "_response_ begin kavstat ns\n_kavstat::ns _rc_ 0\n_response_ end\n");
    ASSERT_TRUE(service.start());
    SharedClient<KavstatStub> shared([this] {
        makeStub();
        return stub.release();
    });
    KavstatStub* first = shared.acquire();
    KavstatStub* second = shared.acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    shared.release(first);
    EXPECT_NE(second->executeQuery("kavstat ns"), nullptr) << "one reference is still held";
    shared.release(second);
    EXPECT_EQ(shared.acquire(), nullptr);
}

}  // namespace

namespace {

// A sensor's way to a client the test made.
class TestStubConnector : public KavstatConnector {
public:
    explicit TestStubConnector(KavstatStub& client) : stub(client) {}
    bool acquire() override { return true; }
    std::unique_ptr<KavstatResponse> executeQuery(const std::string& query, std::string& why) override {
        return stub.executeQuery(query, &why);
    }
    void release() override {}

private:
    KavstatStub& stub;
};

struct CauseCase {
    const char* name;
    std::vector<std::string> pieces;  // the reply to "kavstat plios", 1.5 s apart
    const char* cause;                // in the sensor's failure line
};

const CauseCase kCauseCases[] = {
    {"size cap", {FakeCounterService::endlessReply("plios", 64 * 1024) + "_response_ end\n"},
     "the reply exceeds 16384 bytes"},
    {"pause inside the reply", {"_response_ begin kavstat plios\n", "_response_ end\n"},
     "the reply paused for more than 1000 ms"},
    {"malformed line", {"_response_ begin kavstat plios\npool1 _reads_ 2\n_response_ end\n"},
     "a malformed line in the reply"},
    {"tail of an earlier reply", {"_kavstat::fs _rc_ 0\n" + counterReply("plios", 1)}, "the replies were out of step"},
};

class FailedPollCause : public KavstatStubRelayTest, public ::testing::WithParamInterface<CauseCase> {};

}  // namespace

// The first failed poll of an outage names its cause, in the sensor's line
// and in the client's; the polls after it in the same outage add no line.
TEST_P(FailedPollCause, FirstFailedPollOfAnOutageNamesItsCause) {
    const CauseCase& c = GetParam();
    service.setReplyPieces("kavstat plios", c.pieces, Millis(1500));
    ASSERT_TRUE(service.start());
    makeStub();
    stub->setMaxReplyBytes(16 * 1024);
    TestStubConnector connector(*stub);
    bool ok = true, prevOK = true;
    SourceLadder ladder(ok, prevOK);
    CapturingLogger sensorLog;
    for (int poll = 0; poll < 2; ++poll) {
        now += 3;
        EXPECT_FALSE(judgeCounterPoll(queryCounters(&connector, "kavstat plios", *log), ladder, sensorLog));
        ladder.endPoll();
    }
    ASSERT_EQ(sensorLog.lines().size(), 1u);
    const std::string expected = std::string("No results received from kavstat, no metrics to report: ") + c.cause;
    EXPECT_EQ(sensorLog.lines()[0].text.rfind(expected, 0), 0u) << sensorLog.lines()[0].text;
    EXPECT_EQ(log->lines().size(), 1u) << "the client's own line, once in the outage";
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedPollCause, ::testing::ValuesIn(kCauseCases),
                         [](const ::testing::TestParamInfo<CauseCase>& p) { return caseName(p.param.name); });

// A query whose reply is malformed fails until a good reply comes: its line
// is written once for each such outage.
TEST_F(KavstatStubRelayTest, AMalformedReplyIsLoggedOnceForEachOutage) {
    const std::string malformed = "_response_ begin kavstat plios\npool1 _reads_ 2\n_response_ end\n";
    service.setReply("kavstat plios", malformed);
    ASSERT_TRUE(service.start());
    makeStub();
    const char* line = "Malformed line in the reply to kavstat plios, which fails this poll: 'pool1 _reads_ 2'";
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(stub->executeQuery("kavstat plios"), nullptr);
    EXPECT_EQ(log->count(LogNameSpace::esError, line), 1u);
    service.setReply("kavstat plios", counterReply("plios", 1));
    EXPECT_EQ(readsOf(stub->executeQuery("kavstat plios"), *log), "plios 1");
    service.setReply("kavstat plios", malformed);
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(stub->executeQuery("kavstat plios"), nullptr);
    EXPECT_EQ(log->count(LogNameSpace::esError, line), 2u);
}
