// The counter-socket relay run in this process over two pipes, against the
// fake counter service in the test's directory.
#include "sensors/kavstatSockProxy/CounterSocketRelay.h"
#include "sensors/kavstatSockProxy/Worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "support/FakeCounterService.h"
#include "support/PipedProgram.h"
#include "support/TempDir.h"
#include "support/ThreadOverPipes.h"
#include "util/Thread.h"

using namespace testsupport;

namespace {

const Millis kWait(10000);
const std::string kGreeting = FakeCounterService::DEFAULT_GREETING;

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a write into a pipe the relay has closed must fail, not end the test
        ASSERT_TRUE(dir.ok());
    }

    void TearDown() override {
        // Whatever the test did, the relay sees both ends go and ends.
        relay.closeEnds();
        service.stop();
    }

    bool startService() {
        std::string error;
        bool ok = service.start(&error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    void startRelay(CounterSocketRelay::ThreadStarter starter = nullptr) {
        ASSERT_TRUE(startRelayOn(relay, starter, Worker::READ_TIMEOUT_MILLISECS));
        relayReplies = relay.replies();
    }
    bool startRelayOn(ThreadOverPipes& pipes, CounterSocketRelay::ThreadStarter starter, int readTimeoutMillis) {
        auto counterRelay = std::make_shared<CounterSocketRelay>(socketPath);
        if (starter) counterRelay->setThreadStarter(starter);
        counterRelay->setReadTimeout(readTimeoutMillis);
        return pipes.start([counterRelay](FdHandle in, FdHandle out) {
            return counterRelay->run(std::move(in), std::move(out));
        });
    }

    bool send(const std::string& bytes) { return relay.send(bytes); }
    void closeRequests() { relay.closeRequests(); }
    bool readReplies(size_t count) {
        return readUntil(relayReplies, replies, [count](const std::string& s) { return s.size() >= count; }, kWait);
    }
    // The relay's exit status, or -1 when it has not ended in time.
    int exitStatus() { return relay.exitStatus(); }

    TempDir dir{"kelvo-relay"};
    std::string socketPath = dir.file("kavstatSocket");
    FakeCounterService service{socketPath};
    ThreadOverPipes relay;
    int relayReplies = -1;  // the relay's replies, owned by `relay`
    std::string replies;
};

std::string burst(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 4093) & 0xff);
    return bytes;
}

TEST_F(RelayTest, CopiesAMebibyteBurstBothWaysWhole) {
    service.setEcho(true);
    ASSERT_TRUE(startService());
    startRelay();
    const std::string payload = burst(1 << 20, 7);
    // Written while the replies are read, as a client does: neither side may stall the other.
    std::thread writer([&] { send(payload); });
    const bool all = readReplies(kGreeting.size() + payload.size());
    writer.join();
    ASSERT_TRUE(all) << replies.size();
    EXPECT_EQ(service.receivedBytes().size(), payload.size());
    EXPECT_TRUE(service.receivedBytes() == payload);
    EXPECT_TRUE(replies == kGreeting + payload);
    closeRequests();
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_RELAYED);
}

TEST_F(RelayTest, ClientClosingItsRequestsEndsTheRelayAndTheConnection) {
    service.setReply("kavstat vfss", "_response_ begin kavstat vfss\n_kavstat::vfss _rc_ 0\n_response_ end\n");
    ASSERT_TRUE(startService());
    startRelay();
    ASSERT_TRUE(send("kavstat vfss\n"));
    ASSERT_TRUE(readReplies(kGreeting.size() + 62));
    EXPECT_EQ(replies, kGreeting + "_response_ begin kavstat vfss\n_kavstat::vfss _rc_ 0\n_response_ end\n");
    closeRequests();
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_RELAYED);
    EXPECT_TRUE(service.waitForPeerClosed(1, kWait));
    EXPECT_TRUE(readToEnd(relayReplies, replies, kWait)) << "the reply descriptor is closed";
}

TEST_F(RelayTest, ServiceClosingEndsTheRelay) {
    ASSERT_TRUE(startService());
    startRelay();
    ASSERT_TRUE(send("kavstat ns\n"));
    ASSERT_TRUE(service.waitForRequests(1, kWait));
    ASSERT_TRUE(service.closeConnections());
    EXPECT_TRUE(readToEnd(relayReplies, replies, kWait));
    EXPECT_EQ(replies, kGreeting);
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_RELAYED);
}

TEST_F(RelayTest, MissingSocketIsReportedOnTheRepliesWithStatus255) {
    startRelay();
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_FAILED);
    EXPECT_TRUE(readToEnd(relayReplies, replies, kWait));
    EXPECT_EQ(replies, "Failed to connect to " + socketPath + ": No such file or directory\n");
}

// Past the first read time-out a quiet direction waits on. A second relay of
// the same time-out, started after the first data and never spoken to, shows
// when a time-out has passed: it ends.
TEST_F(RelayTest, RequestsAfterTheFirstReadTimeOutAreCopiedAfterFirstData) {
    const int shortTimeout = 50;
    ASSERT_TRUE(startService());
    ASSERT_TRUE(startRelayOn(relay, nullptr, shortTimeout));
    ASSERT_TRUE(send("kavstat ns\n"));
    ASSERT_TRUE(service.waitForRequests(1, kWait));
    ThreadOverPipes silentRelay;
    ASSERT_TRUE(startRelayOn(silentRelay, nullptr, shortTimeout));
    ASSERT_EQ(silentRelay.exitStatus(), CounterSocketRelay::EXIT_RELAYED);
    ASSERT_TRUE(send("kavstat is\n"));
    ASSERT_TRUE(service.waitForRequests(2, kWait));
    EXPECT_EQ(service.requests(), (std::vector<std::string>{"kavstat ns", "kavstat is"}));
}

TEST_F(RelayTest, AClientSilentInTheFirstSecondEndsTheRelay) {
    ASSERT_TRUE(startService());
    startRelay();
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_RELAYED);
    EXPECT_TRUE(readToEnd(relayReplies, replies, kWait));
    EXPECT_EQ(replies, kGreeting) << "the greeting was copied before the end";
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(RelayTest, AServiceSilentInTheFirstSecondEndsTheRelay) {
    service.setGreeting("");
    ASSERT_TRUE(startService());
    startRelay();
    ASSERT_TRUE(send("kavstat ns\n"));
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_RELAYED);
    EXPECT_TRUE(readToEnd(relayReplies, replies, kWait));
    EXPECT_EQ(replies, "");
}

// A service that accepts nothing, its backlog full: connecting would wait
// for good, and the relay would outlive its client. It gives up after the
// read time-out instead, as for a missing service.
TEST_F(RelayTest, AListenerThatAcceptsNothingIsGivenUpAfterTheReadTimeOut) {
    FdHandle listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    const auto* address = reinterpret_cast<const sockaddr*>(&addr);
    ASSERT_EQ(bind(listener.get(), address, sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 0), 0);
    FdHandle queued(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(queued.get(), address, sizeof addr), 0);
    FdHandle refused(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_NE(connect(refused.get(), address, sizeof addr), 0) << "the backlog is full";

    ASSERT_TRUE(startRelayOn(relay, nullptr, 50));
    const int status = exitStatus();
    listener.reset();  // frees a relay still waiting, so the test ends either way
    EXPECT_EQ(status, CounterSocketRelay::EXIT_FAILED);
    EXPECT_TRUE(readToEnd(relay.replies(), replies, kWait));
    EXPECT_EQ(replies, "Failed to connect to " + socketPath + ": Connection timed out\n");
}

// A relay with one direction only would take requests and never answer.
class RelayThreadStartTest : public RelayTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RelayThreadStartTest, ADirectionThatCannotStartStopsTheOtherWithStatus255) {
    const std::string failing = GetParam();
    ASSERT_TRUE(startService());
    startRelay([failing](Thread& thread) { return thread.getName() != failing && thread.start(); });
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_FAILED);
    EXPECT_TRUE(service.waitForPeerClosed(1, kWait)) << "the connection is closed";
}

INSTANTIATE_TEST_SUITE_P(EitherThread, RelayThreadStartTest, ::testing::Values("FromTo thread", "ToFrom thread"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             return p.param.substr(0, p.param.find(' '));
                         });

// A listener of another user could feed the sensors anything: it is refused
// like a missing one. Needs the super-user to listen as someone else.
TEST_F(RelayTest, AListenerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another user";
    const struct passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bound here, listening as nobody: the peer's identity is the listener's.
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0 || listen(sock, 4) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        sleep(20);  // killed by the test long before
        _exit(0);
    }
    close(ready[1]);
    std::string signal;
    readUntil(ready[0], signal, [](const std::string& s) { return !s.empty(); }, kWait);
    close(ready[0]);
    ASSERT_EQ(signal, "r") << "the foreign listener did not start";
    startRelay();
    EXPECT_EQ(exitStatus(), CounterSocketRelay::EXIT_FAILED);
    EXPECT_TRUE(readToEnd(relayReplies, replies, kWait));
    EXPECT_EQ(replies, "Failed to connect to " + socketPath + ": Permission denied\n");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
