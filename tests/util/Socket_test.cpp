/*
 * Exercises the TCP client socket, its address helpers, the reconnect pacing and server_socket,
 * mostly against real loopback sockets. Endpoint plays the other side: a port that listens, or one
 * held without listening so that connects to it are refused. AddrList chains such endpoints into
 * an address list with a chosen order, waitConnected drives an asynchronous connect to its
 * outcome, and readAll collects what reached the peer. A typical case connects, accepts, sends,
 * and reads the state flags, failure count and last error in between. The kernel completes a
 * loopback handshake from the listen queue, so connect and accept can follow each other on one
 * thread.
 */
#include "util/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake/CapturingLogger.h"
#include "util/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback TCP endpoint on an ephemeral port: bound, and listening on request.
class Endpoint {
public:
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. A failed socket
    // or bind leaves fd_ at -1, so callers check ok() before using the endpoint. Without listening
    // the port stays reserved by the bind, so no other process can start accepting on it while a
    // refusal is expected.
    Endpoint(int family, bool listening) : family_(family) {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_storage ss = loopback(family, 0);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), length()) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        // getsockname takes the buffer's capacity in len and overwrites the requested port 0 in ss
        // with the assigned one.
        socklen_t len = sizeof(ss);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        if (listening) listen();
    }
    ~Endpoint() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // May be called after construction to turn a refusing port into an accepting one without
    // changing its number. The :: is needed because the member hides the system call.
    void listen() { ::listen(fd_, 8); }
    std::string port() const { return std::to_string(port_); }
    sockaddr_storage address() const { return loopback(family_, port_); }
    socklen_t length() const { return family_ == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }
    std::string host() const { return family_ == AF_INET ? "127.0.0.1" : "::1"; }

    // Accepts one connection within a few seconds; -1 when none came.
    int accept() {
        // The wait is bounded to 5000 ms so that a connection that never arrives fails an
        // assertion instead of hanging the run. The returned descriptor belongs to the caller, who
        // closes it.
        pollfd pfd = {fd_, POLLIN, 0};
        if (poll(&pfd, 1, 5000) <= 0) return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    // Takes the port in host byte order. Static, so that tests can also build an address without
    // opening an endpoint. A family other than AF_INET is treated as IPv6. Zeroing the storage
    // first leaves the fields not set here, such as the IPv6 scope, at zero.
    static sockaddr_storage loopback(int family, uint16_t port) {
        sockaddr_storage ss;
        std::memset(&ss, 0, sizeof(ss));
        if (family == AF_INET) {
            auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
            sin->sin_family = AF_INET;
            sin->sin_port = htons(port);
            sin->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
            sin6->sin6_family = AF_INET6;
            sin6->sin6_port = htons(port);
            sin6->sin6_addr = in6addr_loopback;
        }
        return ss;
    }

private:
    int family_;
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Binding ::1 fails on a host without IPv6 loopback, so a successful bind is the answer. The
// probe's port is released on return.
bool ipv6LoopbackWorks() {
    Endpoint probe(AF_INET6, false);
    return probe.ok();
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave the helper and let the test body run on. Use it directly in a test body.
#define REQUIRE_FAMILY(family)                                                   \
    do {                                                                         \
        if ((family) == AF_INET6 && !ipv6LoopbackWorks()) {                    \
            GTEST_SKIP() << "no ::1";                                          \
        }                                                                      \
    } while (0)

// An address list built by hand, in the order given.
class AddrList {
public:
    // Copies the address and its length, so the endpoint may start listening later without the
    // list being rebuilt.
    void add(const Endpoint& ep) {
        addrs_.push_back(ep.address());
        lens_.push_back(ep.length());
    }
    // Rebuilds the chain from the stored addresses; three of them give node 0 -> 1 -> 2 -> null,
    // and none gives null. The nodes and the addresses they point to belong to this object, so the
    // result must not go to freeaddrinfo and must not be used after another add(), which may move
    // the storage.
    const addrinfo* get() {
        // Sized in full before linking, since growing the vector later would invalidate the
        // ai_next pointers.
        nodes_.assign(addrs_.size(), addrinfo());
        for (size_t i = 0; i < addrs_.size(); ++i) {
            addrinfo& ai = nodes_[i];
            std::memset(&ai, 0, sizeof(ai));
            ai.ai_family = addrs_[i].ss_family;
            ai.ai_socktype = SOCK_STREAM;
            ai.ai_addrlen = lens_[i];
            ai.ai_addr = reinterpret_cast<sockaddr*>(&addrs_[i]);
            ai.ai_next = i + 1 < addrs_.size() ? &nodes_[i + 1] : nullptr;
        }
        return nodes_.empty() ? nullptr : &nodes_[0];
    }

private:
    std::vector<sockaddr_storage> addrs_;
    std::vector<socklen_t> lens_;
    std::vector<addrinfo> nodes_;
};

// Starts from -1 so that a failed getsockopt shows up as a value none of the expectations accept.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof(value);
    getsockopt(fd, level, name, &value, &len);
    return value;
}

// Returns whole seconds of a timeval option such as SO_SNDTIMEO; -1 remains when the option cannot
// be read.
long timeoutOption(int fd, int name) {
    timeval tv = {-1, 0};
    socklen_t len = sizeof(tv);
    getsockopt(fd, SOL_SOCKET, name, &tv, &len);
    return tv.tv_sec;
}

bool closeOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Polls checkConnection until it gives an answer other than "not yet" or a few seconds pass.
bool waitConnected(Socket& s) {
    // False from checkConnection has two meanings, told apart by isConnecting(): still true means
    // the handshake is pending and the loop goes on, false means the attempt has failed. Running
    // into the deadline also counts as not connected.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (s.checkConnection(50)) return true;
        if (!s.isConnecting()) return false;
    }
    return false;
}

// Reads up to `want` bytes from fd within a few seconds.
std::string readAll(int fd, size_t want) {
    std::string got;
    char buf[65536];
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Polling in slices of 100 ms lets the loop look at the deadline again while nothing arrives.
    // End of stream, an error or the deadline returns what came so far, so callers compare the
    // result with the full text.
    while (got.size() < want && Clock::now() < deadline) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        // The cap at the bytes still wanted leaves anything beyond them in the socket for a later
        // read.
        const ssize_t n = recv(fd, buf, std::min(sizeof(buf), want - got.size()), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The parameter is the address family, so each TEST_P below runs once over IPv4 and once over
// IPv6.
class SocketFamilyTest : public ::testing::TestWithParam<int> {};

// The generator names the instances by family instead of by index, so a failure shows which one
// broke.
INSTANTIATE_TEST_SUITE_P(Loopback, SocketFamilyTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == AF_INET ? std::string("IPv4") : std::string("IPv6");
                         });

}  // namespace

TEST_P(SocketFamilyTest, SyncConnectSendsBytesUnchangedOnCloseOnExecDescriptor) {
    REQUIRE_FAMILY(GetParam());
    Endpoint collector(GetParam(), true);
    ASSERT_TRUE(collector.ok());
    Socket s(collector.host(), collector.port());
    // Constructing a Socket neither resolves nor connects: both the resolve time and the peer text
    // are still unset.
    EXPECT_EQ(s.getLastResolveTime(), 0);
    EXPECT_EQ(s.getPeerAddrAsString(), "");

    ASSERT_TRUE(s.connectSync());
    EXPECT_TRUE(s.isConnected());
    EXPECT_FALSE(s.isConnecting());
    EXPECT_EQ(s.getPeerAddrAsString(), collector.host());
    EXPECT_GT(s.getLastConnectTime(), 0);
    EXPECT_LE(s.getLastConnectTime(), Socket::clockNow());
    ASSERT_GE(s.fd(), 0);
    EXPECT_TRUE(closeOnExec(s.fd()));
    EXPECT_EQ(intOption(s.fd(), SOL_SOCKET, SO_REUSEADDR), 1);
    // IPV6_V6ONLY exists on IPv6 sockets alone.
    if (GetParam() == AF_INET6) {
        EXPECT_EQ(intOption(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY), 1);
    }
    // A synchronous connect must hand back a descriptor in blocking mode, however it waited for
    // the handshake.
    EXPECT_EQ(fcntl(s.fd(), F_GETFL) & O_NONBLOCK, 0);

    const int peer = collector.accept();
    ASSERT_GE(peer, 0);
    std::string msg = "IPFIX message \x01\x02\x00 with binary bytes";
    iovec whole = {&msg[0], msg.size()};
    EXPECT_EQ(s.sendAvailable(&whole, 1), static_cast<ssize_t>(msg.size()));
    EXPECT_EQ(readAll(peer, msg.size()), msg);
    EXPECT_EQ(s.hasError(), 0);
    close(peer);
}

TEST_P(SocketFamilyTest, AsyncConnectBecomesUsableAndFirstCompleteSendMarksConnected) {
    REQUIRE_FAMILY(GetParam());
    Endpoint collector(GetParam(), true);
    ASSERT_TRUE(collector.ok());
    Socket s(collector.host(), collector.port());
    s.setTimeoutValue(5);

    // The states run in order: connectAsync sets connecting, checkConnection reports the handshake
    // as done, and a complete send sets connected. Code that tests isConnected() right after the
    // handshake would still see false.
    ASSERT_TRUE(s.connectAsync());
    EXPECT_TRUE(s.isConnecting());
    EXPECT_FALSE(s.isConnected());
    // The descriptor is in blocking mode while the connect completes.
    EXPECT_EQ(fcntl(s.fd(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(waitConnected(s));
    EXPECT_FALSE(s.isConnected());  // only a complete send says so

    const int peer = collector.accept();
    ASSERT_GE(peer, 0);
    char msg[] = "hello";
    // Length 5 leaves out the terminating null of msg.
    iovec whole = {msg, 5};
    ASSERT_EQ(s.sendAvailable(&whole, 1), 5);
    EXPECT_TRUE(s.isConnected());
    EXPECT_TRUE(s.checkConnection(0));
    EXPECT_EQ(readAll(peer, 5), "hello");
    close(peer);
}

TEST_P(SocketFamilyTest, RefusedConnectsCountFailuresRecordTheErrorAndCloseTheDescriptor) {
    REQUIRE_FAMILY(GetParam());
    // Bound but not listening, so the kernel answers connects to this port with a reset, seen by
    // the client as ECONNREFUSED.
    Endpoint closedPort(GetParam(), false);
    ASSERT_TRUE(closedPort.ok());

    Socket sync(closedPort.host(), closedPort.port());
    EXPECT_FALSE(sync.connectSync());
    EXPECT_EQ(sync.getFailureCount(), 1u);
    EXPECT_FALSE(sync.isConnected());
    EXPECT_EQ(sync.fd(), -1);
    std::string text;
    EXPECT_EQ(sync.getLastError(text), ECONNREFUSED);
    EXPECT_EQ(text, strerror(ECONNREFUSED));

    // An asynchronous connect starts, and the refusal shows in checkConnection.
    Socket async(closedPort.host(), closedPort.port());
    // The refusal may already come back from connectAsync itself, in which case there is nothing
    // to wait for. Both ways must end in the same state: one failure counted and ECONNREFUSED
    // recorded.
    if (async.connectAsync()) {
        EXPECT_FALSE(waitConnected(async));
        EXPECT_FALSE(async.isConnecting());
        EXPECT_FALSE(async.isConnected());
    }
    EXPECT_EQ(async.getFailureCount(), 1u);
    EXPECT_EQ(async.getLastError(text), ECONNREFUSED);

    // closeSocket keeps the failure count and clears the rest.
    async.closeSocket(true);
    EXPECT_EQ(async.fd(), -1);
    EXPECT_EQ(async.getLastConnectTime(), 0);
    EXPECT_EQ(async.getLastError(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(async.getFailureCount(), 1u);
    // The count outlives closeSocket so that failures can add up over several attempts; clearing
    // it takes this separate call.
    async.resetFailureCount();
    EXPECT_EQ(async.getFailureCount(), 0u);
}

namespace {

// A free, even loopback port among those the kernel hands out as local ports
// (it prefers even ones for connects); 0 when none was found.
uint16_t freeEvenLocalPort() {
    // The kernel picks a port, the lowest bit is cleared, and the even result is tried with a
    // second bind: 40001 becomes 40000, which may be in use, hence up to 20 rounds. The port is
    // released again before returning, so it is free but not reserved.
    for (int tries = 0; tries < 20; ++tries) {
        uint16_t port = 0;
        {
            // The inner scope closes the probe before the second bind; otherwise an even port
            // would be found busy because the probe itself still held it.
            Endpoint probe(AF_INET, false);
            if (!probe.ok()) return 0;
            port = static_cast<uint16_t>(std::stoi(probe.port()) & ~1);
        }
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss = Endpoint::loopback(AF_INET, port);
        const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in)) == 0;
        if (fd >= 0) close(fd);
        if (free) return port;
    }
    return 0;
}

}  // namespace

// With nobody listening on a loopback port of the local-port range, one of
// many connects can get that very port as its own and connect to itself; a
// collector down for a while is retried that often in blaster mode. Such a
// connection reaches no collector and its sends only fill its own buffers:
// every attempt must fail as refused.
TEST(Socket, ConnectsToAFreeLoopbackPortNeverReachThemselves) {
    const uint16_t port = freeEvenLocalPort();
    ASSERT_NE(port, 0);
    Socket s("127.0.0.1", std::to_string(port));
    int attempts = 0;
    bool reached = false;
    // Enough attempts to go through the whole local-port range twice.
    while (!reached && attempts < 70000) {
        // Even attempts connect synchronously, odd ones asynchronously, so both paths are covered.
        // An asynchronous start alone proves nothing, so it counts as reached once waitConnected
        // confirms it. The loop stops at the first success, which is the failure being looked for.
        reached = attempts % 2 == 0 ? s.connectSync() : s.connectAsync() && waitConnected(s);
        ++attempts;
    }
    EXPECT_FALSE(reached) << "connected to itself after " << attempts << " attempts";
    EXPECT_FALSE(s.isConnected());
    std::string text;
    // The refusal must be recorded like that of an ordinary closed port, so callers need no
    // special case for it.
    EXPECT_EQ(s.getLastError(text), ECONNREFUSED);
}

TEST(Socket, SeveralAddressesAreTriedInOrderUntilOneAccepts) {
    // Runs the same sequence through both synchronous entry points, which must agree on order,
    // failure count and final state.
    for (bool waited : {false, true}) {
        SCOPED_TRACE(waited ? "connectSyncPeer" : "connectSync");
        Endpoint refusedA(AF_INET, false), refusedB(AF_INET, false), collector(AF_INET, true);
        ASSERT_TRUE(refusedA.ok() && refusedB.ok() && collector.ok());
        AddrList list;
        list.add(refusedA);
        list.add(refusedB);
        list.add(collector);
        Socket s("127.0.0.1", collector.port());
        s.setTimeoutValue(5);
        ASSERT_TRUE(waited ? s.connectSyncPeer(list.get()) : s.connectSync(list.get()));
        EXPECT_TRUE(s.isConnected());
        EXPECT_EQ(s.getPeerAddrAsString(), "127.0.0.1");
        EXPECT_EQ(ntohs(s.getRemoteAddress().addr4->sin_port), std::stoi(collector.port()));
        // Failures are counted per connect call, not per address: two refusals followed by a
        // success leave the count at 0.
        EXPECT_EQ(s.getFailureCount(), 0u);
        EXPECT_EQ(fcntl(s.fd(), F_GETFL) & O_NONBLOCK, 0);
        const int peer = collector.accept();
        EXPECT_GE(peer, 0);
        if (peer >= 0) close(peer);

        AddrList refusedOnly;
        refusedOnly.add(refusedA);
        // The socket is still connected at this point. A failed new attempt must give up the old
        // connection too, leaving fd() at -1 and the count at 1.
        EXPECT_FALSE(waited ? s.connectSyncPeer(refusedOnly.get()) : s.connectSync(refusedOnly.get()));
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(s.getFailureCount(), 1u);
        EXPECT_EQ(s.fd(), -1);
    }
}

// After a list fails on its last address, the next attempt must again try the
// first address on a fresh descriptor of the right family.
TEST(Socket, MixedFamilyListRetriesItsFirstAddressAfterTheLastOneFailed) {
    if (!ipv6LoopbackWorks()) GTEST_SKIP() << "no ::1";
    struct Case {
        int first, last;
    };
    // The mixed pairs need a descriptor of another family when the attempt returns to the first
    // address; the IPv4 pair checks the same return without a change of family.
    for (const Case& c : {Case{AF_INET6, AF_INET}, Case{AF_INET, AF_INET6}, Case{AF_INET, AF_INET}}) {
        SCOPED_TRACE(c.first == AF_INET6 ? "v6 first" : (c.last == AF_INET6 ? "v6 last" : "v4 only"));
        Endpoint first(c.first, false), last(c.last, false);
        ASSERT_TRUE(first.ok() && last.ok());
        AddrList list;
        list.add(first);
        list.add(last);
        Socket s(first.host(), first.port());

        EXPECT_FALSE(s.connectSync(list.get()));
        // Two refused addresses within one call make one failure.
        EXPECT_EQ(s.getFailureCount(), 1u);
        EXPECT_EQ(s.fd(), -1);

        // The port number stays the same, so the list is still right. The last address keeps
        // refusing, which means the next connect can succeed through the first one alone.
        first.listen();
        ASSERT_TRUE(s.connectSync(list.get()));
        EXPECT_EQ(s.getPeerAddrAsString(), first.host());
        EXPECT_EQ(s.getRemoteAddress().sockAddr.ss_family, c.first);
        const int peer = first.accept();
        EXPECT_GE(peer, 0);
        if (peer >= 0) close(peer);
    }
}

// A connect refused once under way shows only later; the next attempt must go
// on with the next address, or a host whose first address refuses (a name
// with an IPv6 address where the collector listens on IPv4 only) is never reached.
TEST(Socket, AsyncConnectRefusedUnderWayMovesTheNextAttemptToTheNextAddress) {
    Endpoint refused(AF_INET, false), collector(AF_INET, true);
    ASSERT_TRUE(refused.ok() && collector.ok());
    AddrList list;
    list.add(refused);
    list.add(collector);
    Socket s("127.0.0.1", collector.port());
    // Whether a loopback refusal is reported by the connect itself or later is up to the kernel.
    // The case needs the later kind, so an immediate refusal skips it.
    if (!s.connectAsync(list.get())) GTEST_SKIP() << "loopback refused the connect at once";
    // While the connect is under way, the remote address already names the one being tried, here
    // the refusing port.
    EXPECT_EQ(ntohs(s.getRemoteAddress().addr4->sin_port), std::stoi(refused.port()));
    EXPECT_FALSE(waitConnected(s));
    EXPECT_EQ(s.getFailureCount(), 1u);

    // The position in the list must survive this close; a restart from the first address would
    // meet the same refusal again.
    s.closeSocket(false);
    ASSERT_TRUE(s.connectAsync(list.get()));
    EXPECT_EQ(ntohs(s.getRemoteAddress().addr4->sin_port), std::stoi(collector.port()));
    EXPECT_TRUE(waitConnected(s));
    const int peer = collector.accept();
    EXPECT_GE(peer, 0);
    if (peer >= 0) close(peer);

    // A connection that came up keeps its address for the next connect.
    s.closeSocket(false);
    ASSERT_TRUE(s.connectAsync(list.get()));
    EXPECT_EQ(ntohs(s.getRemoteAddress().addr4->sin_port), std::stoi(collector.port()));
}

// Connections that end at once space the next connect out, more after each
// of them, up to the one second a refusing collector's connects are spaced
// by; one that holds ends the run. Microseconds on an injected clock.
TEST(ReconnectPace, WaitsGrowAfterConnectionsThatEndAtOnceAndAHeldOneEndsThem) {
    // One event on the timeline and the answers expected right after it. Steps within a case share
    // one ReconnectPace, so their order matters.
    struct Step {
        char event;       // 'c' connected, 'e' ended, '?' look
        int64_t at;       // milliseconds
        bool mayConnect;  // after the event
        bool atOnce;      // endingAtOnce after the event
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Waits run from the end of a connection. In the second case the ends at 100, 500, 1100 and
    // 2200 ms allow a connect at 350, 1000, 2100 and 3200 ms: waits of 250, 500, 1000 and again
    // 1000. In the third, the connection made at 400 ms ends the run at 2400 ms, after 2000 ms;
    // the end at 5000 then costs no wait, and the quick end at 5100 starts over with 250 ms, until
    // 5350.
    const Case cases[] = {
        {"a fresh peer may be connected at once", {{'?', 0, true, false}}},
        {"waits of a quarter, a half, then one second",
         {{'c', 0, true, false}, {'e', 100, false, true}, {'?', 349, false, true}, {'?', 350, true, true},
          {'c', 400, true, true}, {'e', 500, false, true}, {'?', 999, false, true}, {'?', 1000, true, true},
          {'c', 1000, true, true}, {'e', 1100, false, true}, {'?', 2099, false, true}, {'?', 2100, true, true},
          {'c', 2100, true, true}, {'e', 2200, false, true}, {'?', 3199, false, true}, {'?', 3200, true, true}}},
        {"a connection that holds two seconds ends the run",
         {{'c', 0, true, false}, {'e', 100, false, true}, {'c', 400, true, true}, {'?', 2399, true, true},
          {'?', 2400, true, false}, {'e', 5000, true, false}, {'c', 5000, true, false}, {'e', 5100, false, true},
          {'?', 5349, false, true}, {'?', 5350, true, true}}},
        {"an end without a connection made is no quick end", {{'e', 0, true, false}, {'?', 1, true, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object per case, so that no run of quick ends carries over.
        ReconnectPace pace;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.event) + " at " + std::to_string(step.at) + " ms");
            const int64_t now = step.at * 1000;
            // The event is applied before both answers are checked at the same instant; a '?' step
            // changes nothing and only checks.
            if (step.event == 'c') pace.connected(now);
            if (step.event == 'e') pace.ended(now);
            EXPECT_EQ(pace.mayConnect(now), step.mayConnect);
            EXPECT_EQ(pace.endingAtOnce(now), step.atOnce);
        }
    }
}

TEST(Socket, ConnectionTimeoutIsAppliedAsSocketOptions) {
    struct Case {
        int timeout;
        long sendRecvSeconds;
        int userTimeoutMs;
    };
    // One value in seconds feeds three options: 3 gives 3 s for sending and receiving and 3000 ms
    // for TCP_USER_TIMEOUT. With 0 all three stay 0, which for the kernel means no send or receive
    // limit and its default handling of unacknowledged data.
    for (const Case& c : {Case{60, 60, 60000}, Case{0, 0, 0}, Case{3, 3, 3000}}) {
        SCOPED_TRACE(c.timeout);
        Endpoint collector(AF_INET, true);
        ASSERT_TRUE(collector.ok());
        Socket s(collector.host(), collector.port());
        s.setTimeoutValue(c.timeout);
        ASSERT_TRUE(s.connectSync());
        EXPECT_EQ(timeoutOption(s.fd(), SO_SNDTIMEO), c.sendRecvSeconds);
        EXPECT_EQ(timeoutOption(s.fd(), SO_RCVTIMEO), c.sendRecvSeconds);
        EXPECT_EQ(intOption(s.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT), c.userTimeoutMs);
    }
}

TEST(Socket, NegativeTimeoutIsNotApplied) {
    Endpoint collector(AF_INET, true);
    Socket s(collector.host(), collector.port());
    // Connecting first gives the socket an open descriptor, so the false below comes from the
    // negative value and not from a missing connection.
    ASSERT_TRUE(s.connectSync());
    s.setTimeoutValue(-1);
    EXPECT_FALSE(s.setConnectionTimeout());
}

// Sending without waiting: parts are taken in order as far as the connection
// has room, a full one takes nothing (at once, whatever the time-out), and a
// broken one reports its error.
TEST(Socket, SendAvailableTakesWhatFitsAndNeverWaits) {
    Endpoint collector(AF_INET, true);
    ASSERT_TRUE(collector.ok());
    Socket s(collector.host(), collector.port());
    s.setTimeoutValue(60);
    ASSERT_TRUE(s.connectAsync());
    ASSERT_TRUE(waitConnected(s));
    const int peer = collector.accept();
    ASSERT_GE(peer, 0);
    const int small = 4096;
    // Small buffers on both sides make the 1 MiB block below overflow them, so a partial send is
    // certain to be seen.
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    setsockopt(s.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

    std::string first = "first part ", second = "and the second";
    iovec parts[2] = {{&first[0], first.size()}, {&second[0], second.size()}};
    // The two parts are 11 and 14 bytes, so a complete send returns 25: the total over all parts,
    // not the count for the last one.
    ASSERT_EQ(s.sendAvailable(parts, 2), static_cast<ssize_t>(first.size() + second.size()));
    EXPECT_TRUE(s.isConnected()) << "a byte taken shows the connection is up";
    EXPECT_EQ(readAll(peer, first.size() + second.size()), first + second);

    std::vector<char> big(1 << 20, 'x');
    iovec whole = {big.data(), big.size()};
    const ssize_t taken = s.sendAvailable(&whole, 1);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, static_cast<ssize_t>(big.size()));
    // The buffers fill as the peer does not read; then nothing is taken, at once.
    const auto start = Clock::now();
    // Earlier data may still be moving into the peer's receive buffer, so several sends can take
    // something before one takes nothing. The cap of 1000 keeps the loop finite, and a result of
    // -1 also ends it.
    ssize_t more = 1;
    for (int i = 0; i < 1000 && more > 0; ++i) more = s.sendAvailable(&whole, 1);
    EXPECT_EQ(more, 0) << "full: nothing taken";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "no wait for the send time-out";

    // Lingering for zero seconds makes close() send a reset instead of an orderly end, so that the
    // sender gets an error.
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(peer);
    ssize_t result = 0;
    // The reset may arrive a moment after the close, and until then a full connection still gives
    // 0. Up to 100 tries, 10 ms apart, allow about a second for the error to show.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = s.sendAvailable(&whole, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, -1);
    std::string text;
    EXPECT_NE(s.getLastError(text), 0);
    EXPECT_FALSE(text.empty());
}

// A listener whose accept queue is full drops further connects (as a
// collector host that drops SYNs does): a blocking connect would wait out
// the kernel's retries, minutes past the socket's time-out.
TEST(Socket, SyncConnectToAPeerThatDropsConnectsEndsAfterTheTimeout) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_storage ss = Endpoint::loopback(AF_INET, 0);
    socklen_t len = sizeof(sockaddr_in);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&ss), len), 0);
    // With a backlog of 0 Linux still queues one connection, so the three connects below are
    // enough to fill the queue. Nothing here accepts, so it stays full.
    ASSERT_EQ(::listen(listener, 0), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len);
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because those that find the queue full would otherwise hold up the test
        // itself.
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(queued.back(), reinterpret_cast<sockaddr*>(&ss), len);
    }
    Socket s("127.0.0.1", std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)));
    s.setTimeoutValue(1);
    const auto start = Clock::now();
    EXPECT_FALSE(s.connectSync());
    // The limit is far above the 1 s time-out to allow for a slow machine, yet well below the
    // minutes of the kernel's own retries.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "bounded by the time-out, not the SYN retries";
    std::string text;
    EXPECT_EQ(s.getLastError(text), ETIMEDOUT);
    EXPECT_EQ(s.getFailureCount(), 1u);
    for (int fd : queued) close(fd);
    close(listener);
}

// A port number past 65535 would be cut to 16 bits by the resolver and reach
// another service ("99999" is port 34463): it fails like an unknown service.
TEST(Socket, UnresolvableDestinationFailsEveryConnectWithTheResolverError) {
    // Cut to 16 bits, "65536" would become port 0, "4294967297" port 1 and "-1" port 65535, so
    // each would pass for a number unless the range is checked before the resolver sees it.
    for (const char* service : {"kelvo-no-such-service", "99999", "65536", "4294967297", "-1"}) {
        SCOPED_TRACE(service);
        Socket s("127.0.0.1", service);
        EXPECT_FALSE(s.connectAsync());
        EXPECT_FALSE(s.connectSync());
        EXPECT_EQ(s.getFailureCount(), 2u);
        std::string text;
        const int32_t code = s.getLastError(text);
        EXPECT_NE(code, 0);
        // The stored code is one of the resolver's, so its text comes from gai_strerror; strerror
        // would read the number as an errno.
        EXPECT_EQ(text, gai_strerror(code));
        EXPECT_EQ(s.fd(), -1);
        EXPECT_FALSE(s.refreshRemoteAddrsList());
    }
    // The accepted side of the check: the largest port, a plus sign, and a leading zero, which is
    // read as decimal and not as octal.
    for (const char* service : {"65535", "+4739", "04739"}) {
        SCOPED_TRACE(service);
        int gaiError = 0;
        addrinfo* list = Socket::resolveAddress("127.0.0.1", service, gaiError);
        EXPECT_EQ(gaiError, 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_port), std::stoi(service));
        // resolveAddress hands the list over to its caller, who frees it.
        freeaddrinfo(list);
    }
}

TEST(Socket, RefreshKeepsOneListStampsTheTimeAndSetsThePeer) {
    Endpoint collector(AF_INET, true);
    Socket s(collector.host(), collector.port());
    EXPECT_EQ(s.getLastResolveTime(), 0);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.refreshRemoteAddrsList());
    EXPECT_GT(s.getLastResolveTime(), 0);
    EXPECT_LE(s.getLastResolveTime(), Socket::clockNow());
    // Resolving alone already sets the peer address; no connect has been made yet.
    EXPECT_EQ(s.getPeerAddrAsString(), "127.0.0.1");
    EXPECT_TRUE(s.connectSync());

    Socket bad("127.0.0.1", "kelvo-no-such-service");
    EXPECT_FALSE(bad.refreshRemoteAddrsList());
    // A failed lookup stamps the time as well, so the resolve time tells when a lookup was last
    // tried, not when one last succeeded.
    EXPECT_GT(bad.getLastResolveTime(), 0);
    std::string text;
    EXPECT_NE(bad.getLastError(text), 0);
}

TEST(Socket, LocalInterfaceIsBoundWhenPossibleAndSkippedOtherwise) {
    Endpoint collector(AF_INET, true);
    ASSERT_TRUE(collector.ok());
    {
        Socket s(collector.host(), collector.port());
        s.setLocalInterface("127.0.0.1");
        ASSERT_TRUE(s.connectSync());
        EXPECT_EQ(s.getLocalAddress().as_string, "127.0.0.1");
    }
    // The first address has the wrong family for an IPv4 collector, the second does not belong to
    // this host. Neither may stop the connect: the socket goes out unbound and the local address
    // text stays empty.
    for (const char* iface : {"::1", "198.51.100.77"}) {
        SCOPED_TRACE(iface);
        Socket s(collector.host(), collector.port());
        s.setLocalInterface(iface);
        EXPECT_TRUE(s.connectSync());
        EXPECT_EQ(s.getLocalAddress().as_string, "");
    }
}

TEST(Socket, WrappedDescriptorIsNotActiveAndNamesItsAddresses) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);  // deliberately without close-on-exec
    ASSERT_GE(fd, 0);
    sockaddr_storage peer = Endpoint::loopback(AF_INET, 4739);
    sockaddr_un local;
    std::memset(&local, 0, sizeof(local));
    local.sun_family = AF_UNIX;
    // Wrapping an existing descriptor sets close-on-exec on it and takes both addresses as given.
    // The socket counts as not active, and both kinds of connect refuse to work on it.
    Socket s(fd, reinterpret_cast<sockaddr*>(&peer), reinterpret_cast<sockaddr*>(&local));
    EXPECT_FALSE(s.isActive());
    EXPECT_FALSE(s.connectAsync());
    EXPECT_FALSE(s.connectSync());
    EXPECT_EQ(s.getPeerAddrAsString(), "127.0.0.1");
    // A family other than IPv4 or IPv6 gets a fixed text and no typed pointer, so addr4 must be
    // checked before use.
    EXPECT_EQ(s.getLocalAddress().as_string, "unknown address family");
    EXPECT_EQ(s.getLocalAddress().addr4, nullptr);
    EXPECT_TRUE(closeOnExec(s.fd()));
}

TEST(Socket, BlockingModeSwitchesReportThePreviousMode) {
    Endpoint collector(AF_INET, true);
    Socket s(collector.host(), collector.port());
    ASSERT_TRUE(s.connectSync());
    // The result tells whether the descriptor was non-blocking before the call. It starts out
    // blocking, so the first switch gives false; the next two find it non-blocking and give true,
    // and the last finds it blocking again.
    EXPECT_FALSE(s.setNonBlock());
    EXPECT_TRUE(s.setNonBlock());
    EXPECT_TRUE(s.setBlock());
    EXPECT_FALSE(s.setBlock());
}

TEST(Socket, SocketAddrCopiesPointIntoTheirOwnStorage) {
    Socket::SocketAddr a;
    sockaddr_storage ss = Endpoint::loopback(AF_INET6, 1);
    a.set(reinterpret_cast<sockaddr*>(&ss));
    // addr6 points into the object's own sockAddr. A member-by-member copy would leave the copy
    // pointing into the source, dangling once that is gone, so both the copy constructor and the
    // assignment have to set the pointer anew.
    Socket::SocketAddr b(a);
    Socket::SocketAddr c;
    c = a;
    EXPECT_EQ(b.addr6, reinterpret_cast<sockaddr_in6*>(&b.sockAddr));
    EXPECT_EQ(c.addr6, reinterpret_cast<sockaddr_in6*>(&c.sockAddr));
    EXPECT_EQ(b.addr4, nullptr);
    EXPECT_EQ(c.as_string, "::1");
}

TEST(SocketAddressFunctions, AnyAndCompare) {
    sockaddr_storage any4 = Endpoint::loopback(AF_INET, 1);
    reinterpret_cast<sockaddr_in*>(&any4)->sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_storage any6 = Endpoint::loopback(AF_INET6, 1);
    reinterpret_cast<sockaddr_in6*>(&any6)->sin6_addr = in6addr_any;
    sockaddr_storage lo4a = Endpoint::loopback(AF_INET, 1), lo4b = Endpoint::loopback(AF_INET, 2);
    sockaddr_storage lo6 = Endpoint::loopback(AF_INET6, 1);
    sockaddr_un unixAddr;
    std::memset(&unixAddr, 0, sizeof(unixAddr));
    unixAddr.sun_family = AF_UNIX;
    auto sa = [](const void* p) { return reinterpret_cast<const sockaddr*>(p); };

    // Three results: 1 for the wildcard address, 0 for a specific one, -1 for a family that is not
    // handled. A plain truth test would take -1 for a wildcard.
    EXPECT_EQ(sockaddrany(sa(&any4)), 1);
    EXPECT_EQ(sockaddrany(sa(&any6)), 1);
    EXPECT_EQ(sockaddrany(sa(&lo4a)), 0);
    EXPECT_EQ(sockaddrany(sa(&lo6)), 0);
    EXPECT_EQ(sockaddrany(sa(&unixAddr)), -1);

    EXPECT_EQ(sockaddrcmp(sa(&lo4a), sa(&lo4a)), 0);
    EXPECT_LT(sockaddrcmp(sa(&lo4a), sa(&lo4b)), 0);      // port differs
    EXPECT_GT(sockaddrcmp(sa(&lo4a), sa(&any4)), 0);      // address differs
    EXPECT_EQ(sockaddrcmpport(sa(&lo4a), sa(&any4)), 0);  // same family and port
    EXPECT_NE(sockaddrcmp(sa(&lo4a), sa(&lo6)), 0);       // family differs
    // An unhandled family gives -1 even when an address is compared with itself, so a nonzero
    // result does not prove that two addresses differ.
    EXPECT_EQ(sockaddrcmp(sa(&unixAddr), sa(&unixAddr)), -1);
}

TEST(SocketAddressFunctions, TextAndLocality) {
    std::string text = "keep";
    Socket::addressToString(nullptr, text);
    // Null clears the text, while an unhandled family below leaves it as it was; callers that
    // reuse a string must set it beforehand.
    EXPECT_EQ(text, "");
    sockaddr_un unixAddr;
    std::memset(&unixAddr, 0, sizeof(unixAddr));
    unixAddr.sun_family = AF_UNIX;
    text = "keep";
    Socket::addressToString(reinterpret_cast<sockaddr*>(&unixAddr), text);
    EXPECT_EQ(text, "keep");

    // Has to stay alive during the isLocalAddr calls below, as they look addresses up in that
    // list.
    Socket holder("127.0.0.1", "4739");  // holds the interface list
    in_addr a;
    inet_pton(AF_INET, "127.45.6.7", &a);
    EXPECT_TRUE(Socket::isLocalAddr4(&a));
    inet_pton(AF_INET, "198.51.100.77", &a);
    EXPECT_FALSE(Socket::isLocalAddr4(&a));
    in6_addr doc;
    inet_pton(AF_INET6, "2001:db8::77", &doc);
    EXPECT_FALSE(Socket::isLocalAddr6(&doc));
    if (ipv6LoopbackWorks()) {
        EXPECT_TRUE(Socket::isLocalAddr6(&in6addr_loopback));
    }
}

TEST(ServerSocket, BindsWithoutListeningAndReportsFailures) {
    CapturingLogger log;
    // Port "0" lets the kernel choose, so the case cannot collide with a service already running.
    const int fd = server_socket("127.0.0.1", "0", &log);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closeOnExec(fd));
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    // Zero here means the socket is bound but not yet accepting: calling listen() is left to the
    // caller.
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_ACCEPTCONN), 0);
    close(fd);
    EXPECT_TRUE(log.lines().empty());

    // A null or empty port fails with -1. The first call writes nothing to the log, as the single
    // line counted further down shows; the second has no logger at all.
    EXPECT_EQ(server_socket("127.0.0.1", nullptr, &log), -1);
    EXPECT_EQ(server_socket("127.0.0.1", "", nullptr), -1);

    const int code = server_socket("127.0.0.1", "kelvo-no-such-service", &log);
    // A failed lookup returns a nonzero code other than -1, which tells it apart from the bind
    // failure below.
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1);
    auto startsWith = [](const CapturingLogger::Line& line, LogNameSpace::ErrorSeverity severity,
                         const std::string& prefix) {
        // rfind with position 0 matches at the start alone. Only the prefix is compared because
        // the system's error text follows it and may differ between hosts.
        return line.severity == severity && line.text.rfind(prefix, 0) == 0;
    };
    std::vector<CapturingLogger::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(startsWith(lines[0], LogNameSpace::esError,
                           "could not get address for 127.0.0.1:kelvo-no-such-service: "))
        << lines[0];

    log.clear();
    EXPECT_EQ(server_socket("198.51.100.77", "0", &log), -1);  // not an address of this host
    lines = log.lines();
    // A failed bind leaves two lines in this order: a warning for the address tried, then an error
    // for the call as a whole once no address is left.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(startsWith(lines[0], LogNameSpace::esWarning, "bind failed: ")) << lines[0];
    EXPECT_TRUE(startsWith(lines[1], LogNameSpace::esError, "could not bind to address 198.51.100.77:0: "))
        << lines[1];
}
