// The command-proxy clients against a stand-in proxy (tests/fakes).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <thread>

#include "sensors/vesk/KavDFStub.h"
#include "support/DescriptorLimit.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/fake/CapturingLogger.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// Hands the client's messages to a logger the test keeps.
class ForwardingLogger : public Logger {
public:
    // The client owns and destroys its logger, so it gets this forwarder while the test keeps the
    // target and can read it after the client has ended. The target must outlive the client.
    explicit ForwardingLogger(CapturingLogger& to) : target(to) {}
// Variable arguments cannot be passed on to another variadic method, so the text is formatted here
// and cut at 2047 characters. It goes on through "%s" so that a percent sign in a message is not
// read as a format again.
#define KELVO_FORWARD(method)                                  \
    void method(const char* format, ...) override {            \
        char text[2048];                                       \
        va_list args;                                          \
        va_start(args, format);                                \
        vsnprintf(text, sizeof(text), format, args);           \
        va_end(args);                                          \
        target.method("%s", text);                             \
    }
    KELVO_FORWARD(logDebug)
    KELVO_FORWARD(logInfo)
    KELVO_FORWARD(logWarning)
    KELVO_FORWARD(logError)
    KELVO_FORWARD(logFatalAndStop)
#undef KELVO_FORWARD
private:
    CapturingLogger& target;
};

// The count includes the entries "." and ".." and the descriptor opendir itself uses. It is meant
// for comparing two calls, not as an exact number.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

template <class Stub>
class ProxyClientTest : public ::testing::Test {
protected:
    using Shared = typename Stub::Shared;

    // The stand-in installed under the proxy's program name.
    std::string install(const std::string& name) {
        // symlink fails if the name is already there, so a test can install each program name
        // once.
        std::string path = dir.file(name);
        EXPECT_EQ(symlink(KELVO_SOURCE_DIR "/tests/fakes/fake_command_proxy.sh", path.c_str()), 0);
        return path;
    }
    // Client creation takes three callbacks: program path, logger and clock. The clock reads
    // seconds, so the restart spacing passes when the test moves it and not in real time.
    std::unique_ptr<Shared> state(const std::string& path) {
        return std::make_unique<Shared>(Stub::factory(
            [path] { return path; }, [this] { return std::make_unique<ForwardingLogger>(log); },
            [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); }));
    }

    // A fresh shared client over the stand-in, and one reference to it.
    Stub* connect(const std::string& name) {
        // The caller must store the result in stub; otherwise TearDown has no reference to give
        // back.
        shared = state(install(name));
        return shared->acquire();
    }
    void TearDown() override {
        // This also covers tests that stopped at a failed assertion. After an explicit release
        // stub is null and this call changes nothing. Tests with a local shared leave the member
        // null and skip it.
        if (shared != nullptr) shared->release(stub);
    }

    testsupport::TempDir dir;
    CapturingLogger log;
    // Declared after dir and log, so it is destroyed before the program link and the logger target
    // it uses.
    std::unique_ptr<Shared> shared;
    Stub* stub = nullptr;
    // Atomic because the client may read the clock on a thread other than the one that started the
    // test.
    std::atomic<long long> seconds{1000};
};

using KavDFClient = ProxyClientTest<KavDFStub>;
using KavCmdClient = ProxyClientTest<KavCmdStub>;

TEST_F(KavDFClient, RepliesWithLineFeedsMarkerOnlyIsEmptyLongLineWhole) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    auto reply = stub->executeCmd("empty");
    ASSERT_NE(reply, nullptr);
    // An empty list is a success and differs from null, which stands for a failed exchange.
    EXPECT_TRUE(reply->empty());
    reply = stub->executeCmd("lines:3");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, (Lines{"line 1\n", "line 2\n", "line 3\n"}));
    reply = stub->executeCmd("long:5000");
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->size(), 1u);
    EXPECT_EQ(reply->front(), std::string(5000, 'x') + "\n");
    reply = stub->executeCmd("zexdf:clu1:dev7");
    ASSERT_NE(reply, nullptr);
    // The proxy's answer to a request it does not know is ordinary reply text to the client, not
    // an error.
    EXPECT_EQ(*reply, Lines{"Unknown query zexdf:clu1:dev7\n"});
    shared->release(stub);
    EXPECT_EQ(stub, nullptr);
}

TEST_F(KavDFClient, LineBeyondCapFailsAndProxyIsReplaced) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    // Once the line passes the cap, the rest of it is still on its way through the pipe. Keeping
    // the proxy would hand that rest to the next request.
    EXPECT_EQ(stub->executeCmd("long:" + std::to_string(CommandProxyClient::MAX_REPLY_LINE + 10)), nullptr);
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "sent a line longer than"));
    seconds += 3;
    auto reply = stub->executeCmd("lines:1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, Lines{"line 1\n"});  // not the rest of the long line
}

TEST_F(KavDFClient, RequestWithLineBreakIsRefusedAndRepliesStayInStep) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    // Requests are single lines, so this text would reach the proxy as two requests and its second
    // reply would answer whatever was asked next.
    EXPECT_EQ(stub->executeCmd("zexdf:a\nempty"), nullptr);
    EXPECT_EQ(stub->executeCmd("zexdf:a\rb"), nullptr);
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "Refused request holding a line feed or carriage return"));
    // The clock has not moved, so a restart would be held back; this reply shows that the refused
    // requests left the running proxy alone.
    auto reply = stub->executeCmd("lines:1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, Lines{"line 1\n"});
}

TEST_F(KavDFClient, ProxyEndingMidReplyGivesNullAndIsRestartedOnlyAfterTwoSeconds) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->executeCmd("die"), nullptr);
    // Told as its pidfd shows it, not as output that could not be parsed.
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "ended (exit status 3) while the request die waited"));
    EXPECT_FALSE(log.contains(LogNameSpace::esError, "Couldn't parse output"));
    EXPECT_EQ(stub->executeCmd("empty"), nullptr);  // same second as the start
    // The proxy started at second 1000. At 1002 the difference is exactly 2 and still too short;
    // at 1003 a start is allowed.
    seconds += 2;
    EXPECT_EQ(stub->executeCmd("empty"), nullptr);  // not yet more than 2 seconds
    EXPECT_FALSE(stub->client().isOperational());
    seconds += 1;
    auto reply = stub->executeCmd("empty");
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->empty());
}

TEST_F(KavDFClient, HungCommandIsCutAtTheLimitAndItsProxyEnds) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    auto pidReply = stub->executeCmd("pid");
    ASSERT_NE(pidReply, nullptr);
    ASSERT_EQ(pidReply->size(), 1u);
    // stoi stops at the line feed that ends the reply line.
    pid_t proxyPid = std::stoi(pidReply->front());
    // This limit runs in real time: the test clock stands still during the hang and the exchange
    // is cut all the same.
    stub->client().setExchangeTimeLimit(300ms);
    EXPECT_EQ(stub->executeCmd("hang"), nullptr);
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "did not complete its reply to hang within 300 ms"));
    // Signal 0 sends nothing and just tests whether the process exists. It still succeeds for a
    // zombie, so its failure shows that the proxy was reaped as well as ended.
    EXPECT_TRUE(testsupport::waitUntil([&] { return kill(proxyPid, 0) != 0; }));
    // The restarted proxy may start slowly on a loaded machine.
    stub->client().setExchangeTimeLimit(30s);
    seconds += 3;
    auto reply = stub->executeCmd("lines:1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, Lines{"line 1\n"});
}

TEST_F(KavDFClient, BytesRightAfterTheMarkerDropTheReplyAndStartTheProxyAfresh) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    auto pidReply = stub->executeCmd("pid");
    ASSERT_NE(pidReply, nullptr);
    const pid_t firstProxy = std::stoi(pidReply->front());
    // A stand-in that lets a command's own marker line through: the reply it
    // ends is cut, and its tail is already there.
    EXPECT_EQ(stub->executeCmd("embedded"), nullptr);
    EXPECT_EQ(log.count(LogNameSpace::esError, "KavDFProxy wrote more right after its reply to the request embedded: "
                                               "its replies were out of step, so it is restarted"),
              1u);
    // The old process has to be gone, or its late output could still be mistaken for a reply.
    EXPECT_TRUE(testsupport::waitUntil([&] { return kill(firstProxy, 0) != 0; }));
    seconds += 3;
    auto reply = stub->executeCmd("lines:1");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, Lines{"line 1\n"});
    // A second exchange with a different length shows that the new proxy is in step; a leftover
    // reply would shift this one by a request.
    reply = stub->executeCmd("lines:2");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, (Lines{"line 1\n", "line 2\n"}));
}

TEST_F(KavDFClient, TheProxysErrorLineFailsTheExchangeAndKeepsTheProxy) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    auto pidReply = stub->executeCmd("pid");
    ASSERT_NE(pidReply, nullptr);
    EXPECT_EQ(stub->executeCmd("broken"), nullptr);
    EXPECT_EQ(log.count(LogNameSpace::esError, "Couldn't parse output from command broken!"), 1u);
    // The clock is unchanged, so a replacement could not have started yet. The same pid then
    // proves that the error line did not cost the proxy.
    auto samePid = stub->executeCmd("pid");
    ASSERT_NE(samePid, nullptr) << "in step: no restart, no wait for the gate";
    EXPECT_EQ(*samePid, *pidReply);
}

TEST_F(KavDFClient, MarkerWithoutLineFeedIsNoMarker) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->executeCmd("nofeed"), nullptr);
    EXPECT_TRUE(log.contains(LogNameSpace::esWarning, "ended (exit status 0) while the request nofeed waited"));
}

TEST_F(KavDFClient, ReplyStillIncompleteAfterTheWarningTimeIsLoggedOnce) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    // The reply takes 600 ms, so several more spans of 100 ms pass after the first warning.
    stub->client().setSlowReplyWarning(100ms);
    auto reply = stub->executeCmd("sleep:0.6");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, Lines{"slept\n"});
    // Once in the exchange, not at every further warning time.
    EXPECT_EQ(log.count(LogNameSpace::esWarning,
                        "The reply of KavDFProxy to sleep:0.6 is still incomplete after 100 ms"),
              1u);
}

TEST_F(KavDFClient, PipeFailureIsLoggedAndTriedAgainAtOnce) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    seconds += 3;  // the gate would let a start through: only the pipes fail
    // The sanitizer build checks the logger's type on its first call, and that
    // check opens a pipe of its own: make the first call before the limit.
    EXPECT_EQ(stub->executeCmd("prime\nlogger"), nullptr);
    // With the proxy gone, the next request has to start one and so has to create pipes.
    stub->client().disconnect();
    {
        // The limit ends with this block, before the request that must succeed.
        testsupport::DescriptorLimit limit(1);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(stub->executeCmd("empty"), nullptr);
    }
    EXPECT_EQ(log.count(LogNameSpace::esError, "Could not create pipes: Too many open files (24)"), 1u);
    auto reply = stub->executeCmd("lines:1");  // same second: a pipe failure marks no start
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, Lines{"line 1\n"});
}

TEST_F(KavDFClient, TwoThreadsNeverInterleave) {
    // Hides the fixture's member of the same name, so this test gives back both references itself.
    auto shared = state(install("KavDFProxy"));
    KavDFStub* first = shared->acquire();
    KavDFStub* second = shared->acquire();
    ASSERT_NE(first, nullptr);
    // Both references lead to one client and one proxy, so the two threads really compete for the
    // same pipes.
    ASSERT_EQ(first, second);
    std::atomic<int> good{0};
    auto user = [&](KavDFStub* stub, const std::string& id) {
        for (int i = 0; i < 15; ++i) {
            auto reply = stub->executeCmd("slow:" + id);
            // Each reply has two lines carrying its sender's id. A line from the other thread, a
            // missing line or a null reply leaves the count short of 2 * 15 = 30.
            if (reply != nullptr && *reply == Lines{id + " first\n", id + " second\n"}) ++good;
        }
    };
    std::thread a(user, first, "A");
    std::thread b(user, second, "B");
    a.join();
    b.join();
    EXPECT_EQ(good.load(), 30);
    // The references are given back after both joins, since the last release ends the client the
    // threads were using.
    shared->release(first);
    shared->release(second);
}

TEST_F(KavDFClient, UnusablePathIsLoggedOnceAndRefusedForGood) {
    std::string missing = dir.file("KavDFProxy");
    auto shared = state(missing);
    for (int user = 0; user < 3; ++user) EXPECT_EQ(shared->acquire(), nullptr);
    // Even once a program is there: refused is final.
    install("KavDFProxy");
    EXPECT_EQ(shared->acquire(), nullptr);
    // Four refused calls give one message: the refusal is remembered and the path is not reported
    // again.
    EXPECT_EQ(log.count(LogNameSpace::esError,
                        "KavDFProxy " + missing + " doesn't exist or is not executable. Pls check config"),
              1u);

    // A regular file without the execute bit is refused. So is a directory, although its mode
    // normally has execute bits, and so is an empty path.
    ASSERT_TRUE(dir.write("plain", "#!/bin/sh\n"));
    ASSERT_EQ(chmod(dir.file("plain").c_str(), 0644), 0);
    EXPECT_FALSE(CommandProxyClient::usableProgram(dir.file("plain")));
    EXPECT_FALSE(CommandProxyClient::usableProgram(dir.path()));
    EXPECT_FALSE(CommandProxyClient::usableProgram(""));
}

TEST_F(KavDFClient, NoDescriptorGrowthOverTwentyFailedRestarts) {
    stub = connect("KavDFProxy");
    ASSERT_NE(stub, nullptr);
    const std::string path = dir.file("KavDFProxy");
    EXPECT_EQ(stub->executeCmd("die"), nullptr);
    // The baseline is taken after a first failed exchange, because a running proxy would add its
    // pipe ends to the count.
    const int before = openDescriptors();  // no proxy running, as after each round
    for (int round = 0; round < 10; ++round) {  // the proxy ends mid-reply
        seconds += 3;
        EXPECT_EQ(stub->executeCmd("die"), nullptr);
    }
    // Removes the link in the temporary directory, not the script it points to. The client keeps
    // its path and now fails at the start itself, a different cleanup path from the rounds above.
    ASSERT_EQ(unlink(path.c_str()), 0);
    for (int round = 0; round < 10; ++round) {  // the program is gone: the start fails
        seconds += 3;
        EXPECT_EQ(stub->executeCmd("empty"), nullptr);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(KavDFClient, ReleaseClearsThePointerAndTheLastOneEndsTheClient) {
    auto shared = state(install("KavDFProxy"));
    KavDFStub* sensorA = shared->acquire();
    KavDFStub* sensorB = shared->acquire();
    ASSERT_NE(sensorA, nullptr);
    shared->release(sensorA);
    // The first release set the pointer to null, so this one must not take away the reference
    // sensorB still holds.
    shared->release(sensorA);  // a second shutdown of the same sensor
    EXPECT_EQ(shared->referenceCount(), 1);
    ASSERT_NE(sensorB->executeCmd("empty"), nullptr);
    shared->release(sensorB);
    EXPECT_EQ(shared->referenceCount(), 0);
    // Once the last reference is gone, this shared state does not build a second client.
    EXPECT_EQ(shared->acquire(), nullptr);
}

TEST_F(KavCmdClient, OwnMarkerOnly) {
    stub = connect("KavCmdProxy");
    ASSERT_NE(stub, nullptr);
    auto reply = stub->executeCmd("lines:2");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(*reply, (Lines{"line 1\n", "line 2\n"}));
    // Given back before shared is replaced below, since the old client ends with its last
    // reference.
    shared->release(stub);

    // The disk-free proxy's marker is an ordinary line to this client.
    shared = state(install("KavDFProxy"));
    stub = shared->acquire();
    ASSERT_NE(stub, nullptr);
    // The marker this client waits for does not come, so the time limit is what ends the exchange.
    stub->client().setExchangeTimeLimit(300ms);
    EXPECT_EQ(stub->executeCmd("empty"), nullptr);
    // The message carries the client's own proxy name, although the program was installed as
    // KavDFProxy.
    EXPECT_TRUE(log.contains(LogNameSpace::esError, "KavCmdProxy did not complete its reply to empty within 300 ms"));
}

}  // namespace
