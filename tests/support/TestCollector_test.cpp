/*
 * Exercises a TCP collector through real loopback sockets: each test starts a collector, connects
 * plain client sockets to its port, sends bytes and checks what was recorded or how the client's
 * socket reacted. The collector works independently of the client calls, so tests use bounded
 * waits before checking state that depends on a connect or send. Connections are numbered from 0
 * in the order they arrive and keep their number after closing. The flow tests build their own
 * collector, because they set its buffer size before starting it.
 */
#include "support/TestCollector.h"
#include "support/IpfixWire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/FdHandle.h"

using namespace testsupport;
using std::chrono::milliseconds;

namespace {

// Upper bound for waits that should succeed; waits expected to fail use much shorter limits, since
// those run to their end.
const milliseconds kWait(5000);

// A plain blocking client socket to 127.0.0.1:port; empty with errno on failure.
FdHandle connectTo(uint16_t port, int sendBuffer = 0) {
    FdHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return socket;
    const int fd = socket.get();
    if (sendBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Closing the socket may overwrite errno, so connect's error is kept across the reset for
        // callers that check for ECONNREFUSED.
        int saved = errno;
        socket.reset();
        errno = saved;
        return socket;
    }
    return socket;
}

// Loops because send may accept only part of the buffer; an empty string succeeds without a call.
// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE that would
// end the test program.
bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits (bounded) until the socket is readable and reads once.
ssize_t readWithin(int fd, char* buf, size_t len, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or a failed poll gives -2, which callers can tell from read's own -1 for an error
    // and 0 for an orderly close.
    if (::poll(&p, 1, timeoutMs) <= 0) return -2;
    return ::read(fd, buf, len);
}

class TestCollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(collector.start(&error)) << error;
        ASSERT_NE(collector.port(), 0);
    }
    void TearDown() override {
        clients.clear();
    }
    // The handle stays in clients, which keeps the returned descriptor open until TearDown or an
    // explicit reset; a failed connect also takes a slot and returns -1.
    int client(int sendBuffer = 0) {
        clients.push_back(connectTo(collector.port(), sendBuffer));
        return clients.back().get();
    }

    TestCollector collector;
    std::vector<FdHandle> clients;
};

}  // namespace

TEST_F(TestCollectorTest, KeepsTheBytesOfEachConnectionApart) {
    int a = client();
    ASSERT_GE(a, 0);
    ASSERT_TRUE(sendAll(a, "first"));
    ASSERT_TRUE(collector.waitForBytesOn(0, 5, kWait));
    clients[0].reset();
    // Waiting for the close before the second connect makes the connections follow one another, so
    // peerClosed is settled for index 0 when it is checked below.
    ASSERT_TRUE(collector.waitForClosed(0, kWait));

    int b = client();
    ASSERT_GE(b, 0);
    ASSERT_TRUE(sendAll(b, "second"));
    ASSERT_TRUE(collector.waitForBytes(11, kWait));

    ASSERT_EQ(collector.connectionCount(), 2u);
    EXPECT_EQ(collector.bytes(0), "first");
    EXPECT_EQ(collector.bytes(1), "second");
    EXPECT_EQ(collector.allBytes(), "firstsecond");
    EXPECT_EQ(collector.connectionBytes(), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(collector.connection(0).peerClosed);
    EXPECT_TRUE(collector.connection(1).open);
    EXPECT_EQ(collector.openConnectionCount(), 1u);
    EXPECT_FALSE(collector.connection(7).open);   // out of range
}

TEST_F(TestCollectorTest, CountsWholeMessagesAcrossPartialWrites) {
    int fd = client();
    ASSERT_GE(fd, 0);
    std::string stream = message({}, 1) + message({dataSet(300, std::string(40, 'x'))}, 2);
    // An IPFIX message header takes 16 bytes and the first message has no sets, so 20 bytes carry
    // it whole plus the first 4 bytes of the second.
    ASSERT_TRUE(sendAll(fd, stream.substr(0, 20)));
    ASSERT_TRUE(collector.waitForBytes(20, kWait));
    EXPECT_EQ(collector.messageCount(0), 1u);   // the second is not complete yet
    EXPECT_FALSE(collector.waitForMessages(2, milliseconds(50)));
    ASSERT_TRUE(sendAll(fd, stream.substr(20)));
    EXPECT_TRUE(collector.waitForMessages(2, kWait));
    EXPECT_TRUE(collector.waitForMessagesOn(0, 2, kWait));
    EXPECT_EQ(collector.totalMessageCount(), 2u);
}

// Nobody connects, so each wait has to run out, including those that name a connection that does
// not exist. The three limits add up to 120 ms; the 3 s bound leaves room for a slow machine.
TEST_F(TestCollectorTest, WaitsEndAtTheirDeadline) {
    auto start = TestCollector::Clock::now();
    EXPECT_FALSE(collector.waitForConnections(1, milliseconds(100)));
    EXPECT_FALSE(collector.waitForBytesOn(3, 1, milliseconds(10)));
    EXPECT_FALSE(collector.waitForClosed(0, milliseconds(10)));
    EXPECT_LT(TestCollector::Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(TestCollectorTest, ResetConnectionSendsRstToTheSender) {
    int fd = client();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "abc"));
    ASSERT_TRUE(collector.waitForBytes(3, kWait));
    ASSERT_TRUE(collector.resetConnection());
    EXPECT_TRUE(collector.connection(0).resetByUs);
    EXPECT_FALSE(collector.connection(0).open);

    char buf[16];
    ssize_t n = readWithin(fd, buf, sizeof(buf), 5000);
    // An RST shows up as a failed read with ECONNRESET; an orderly close would give 0 and a
    // timeout -2.
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_FALSE(collector.resetConnection());   // nothing open any more
}

TEST_F(TestCollectorTest, ResetConnectionHitsTheLatestOpenOne) {
    int a = client();
    int b = client();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Both must be accepted before the reset, or the latest open connection could still be the
    // first one.
    ASSERT_TRUE(collector.waitForConnections(2, kWait));
    ASSERT_TRUE(collector.resetConnection());
    EXPECT_TRUE(collector.connection(0).open);
    EXPECT_TRUE(collector.connection(1).resetByUs);
    EXPECT_EQ(collector.resetAllConnections(), 1u);
    EXPECT_TRUE(collector.connection(0).resetByUs);
}

// While the collector does not read, the sender's queue fills and a
// non-blocking send refuses more; after resuming, every byte arrives.
TEST(TestCollectorFlow, StopReadingFillsTheSendersBuffers) {
    TestCollector collector;
    collector.setReceiveBufferSize(4096);
    ASSERT_TRUE(collector.start());
    collector.stopReading();
    const FdHandle client = connectTo(collector.port(), 4096);
    const int fd = client.get();
    ASSERT_GE(fd, 0);
    // Switched to non-blocking only after the connect, which therefore completes normally; a full
    // queue now gives EAGAIN instead of hanging the test.
    ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);

    std::string chunk(4096, 'z');
    size_t sent = 0;
    bool blocked = false;
    auto deadline = TestCollector::Clock::now() + kWait;
    // Bounded: at most 64 MiB or the deadline, far more than both buffers hold.
    for (int i = 0; i < 16384 && TestCollector::Clock::now() < deadline; ++i) {
        ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            blocked = true;
            break;
        }
        ASSERT_GT(n, 0) << std::strerror(errno);
        // A send may be partial, so the accepted bytes are summed rather than the chunks; the
        // equality at the end depends on this being exact.
        sent += static_cast<size_t>(n);
    }
    EXPECT_TRUE(blocked);
    EXPECT_FALSE(collector.isReading());
    EXPECT_LT(collector.totalBytes(), sent);

    collector.resumeReading();
    EXPECT_TRUE(collector.waitForBytes(sent, kWait));
    EXPECT_EQ(collector.totalBytes(), sent);
}

// A paced collector never reads ahead of its pace (a busy machine can only
// make it read less), and reads everything once the pace is lifted.
TEST(TestCollectorFlow, ReadRateBoundsWhatIsRead) {
    TestCollector collector;
    collector.setReceiveBufferSize(16384);
    constexpr size_t kRate = 64 * 1024;
    collector.setReadRate(kRate);
    ASSERT_TRUE(collector.start());
    const FdHandle client = connectTo(collector.port());
    ASSERT_GE(client.get(), 0);
    ASSERT_EQ(::fcntl(client.get(), F_SETFL, O_NONBLOCK), 0);
    const auto begin = TestCollector::Clock::now();
    const std::string chunk(65536, 'r');
    size_t sent = 0;
    // The sender offers more than the pace all along (bounded by count and time).
    for (int i = 0; i < 60 && TestCollector::Clock::now() - begin < milliseconds(300); ++i) {
        const ssize_t n = ::send(client.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        std::this_thread::sleep_for(milliseconds(5));
    }
    // The read count is sampled before the clock, so the elapsed time covers every byte counted
    // and the limit is not set too low.
    const size_t read = collector.totalBytes();
    const double seconds = std::chrono::duration<double>(TestCollector::Clock::now() - begin).count();
    // The pace over the time, and one step of it.
    const size_t allowed = static_cast<size_t>(seconds * kRate) + kRate / 20;
    ASSERT_GT(sent, allowed) << "the sender did not offer more than the pace";
    EXPECT_LE(read, allowed);

    collector.setReadRate(0);
    EXPECT_TRUE(collector.waitForBytes(sent, kWait));
}

TEST_F(TestCollectorTest, StopListeningRefusesAndListenAgainAcceptsOnTheSamePort) {
    int first = client();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(collector.waitForConnections(1, kWait));
    uint16_t port = collector.port();

    ASSERT_TRUE(collector.stopListening());
    EXPECT_FALSE(collector.isListening());
    // Cleared so that a stale ECONNREFUSED cannot satisfy the check below.
    errno = 0;
    const FdHandle refused = connectTo(port);
    EXPECT_EQ(refused.get(), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    // The open connection is not touched.
    ASSERT_TRUE(sendAll(first, "still"));
    ASSERT_TRUE(collector.waitForBytesOn(0, 5, kWait));

    ASSERT_TRUE(collector.listenAgain());
    EXPECT_TRUE(collector.isListening());
    EXPECT_EQ(collector.port(), port);
    int second = client();
    ASSERT_GE(second, 0) << std::strerror(errno);
    ASSERT_TRUE(sendAll(second, "again"));
    ASSERT_TRUE(collector.waitForBytesOn(1, 5, kWait));
    EXPECT_EQ(collector.bytes(1), "again");
    EXPECT_EQ(collector.connectionCount(), 2u);
}

// A collector restart as tests use it: reset the connection, stop
// listening, then listen again; the sender sees a reset, then a refusal,
// then a fresh connection.
TEST_F(TestCollectorTest, RestartCycleCanRepeat) {
    for (int round = 0; round < 3; ++round) {
        int fd = client();
        ASSERT_GE(fd, 0) << "round " << round;
        // Connections already reset still count, so the round with index 2 waits for 3.
        ASSERT_TRUE(collector.waitForConnections(round + 1, kWait));
        ASSERT_TRUE(collector.resetConnection());
        ASSERT_TRUE(collector.stopListening());
        EXPECT_EQ(connectTo(collector.port()).get(), -1);
        ASSERT_TRUE(collector.listenAgain());
    }
    EXPECT_EQ(collector.connectionCount(), 3u);
}

TEST(TestCollectorLifecycle, StopIsIdempotentAndControlsFailAfterIt) {
    TestCollector collector;
    EXPECT_FALSE(collector.resetConnection());   // not started
    ASSERT_TRUE(collector.start());
    // Taken before stop so that the refused connect below aims at the port that was really in use.
    uint16_t port = collector.port();
    collector.stop();
    collector.stop();
    EXPECT_FALSE(collector.stopListening());
    EXPECT_EQ(connectTo(port).get(), -1);
}
