/*
 * Runs one stream connection from name lookup to close. The host is resolved into an address list,
 * connectOver walks that list until a connect succeeds or gets under way, and sending, receiving
 * and polling then work on the one descriptor. Failures are kept as numbers for getLastError, and
 * a connect that fails under way makes the next one begin at the following address. A socket built
 * around an existing descriptor skips resolving and connecting. All sockets share one
 * reference-counted snapshot of the local interfaces. The free functions at the end compare
 * addresses and bind a server socket.
 */
#include "util/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/Logger.h"

// Guarded, like the count, by localIFLock. The list is a snapshot: an address added to the host
// later is not seen until the count has dropped to 0 and another socket takes a new one.
ifaddrs* Socket::localInterfaces = nullptr;
uint32_t Socket::localIFRefCount = 0;
std::mutex Socket::localIFLock;

namespace {

const char* const kUnknownFamily = "unknown address family";

// AF_UNSPEC asks for IPv4 and IPv6 addresses alike; fixing the socket type keeps the resolver from
// listing the same address once per type.
addrinfo resolverHints(int flags) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_flags = flags;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    return hints;
}

// getaddrinfo takes a null service as "host only", which bindInternal uses to look up an address
// without a port.
const char* serviceOrNone(const std::string& service) {
    return service.empty() ? nullptr : service.c_str();
}

// Switches O_NONBLOCK on or off; returns whether it was on before.
bool switchNonBlock(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) flags = 0;
    const bool wasOn = (flags & O_NONBLOCK) != 0;
    if (wasOn != on) fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
    return wasOn;
}

int64_t monotonicMillis() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reading SO_ERROR also clears it, so a second call no longer sees the same error: the caller has
// to keep the result.
int readSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

// Both addresses must be of the same family, IPv4 or IPv6; the else branch reads them as IPv6
// unchecked. The difference of two 16-bit ports always fits an int.
int comparePort(const sockaddr* a, const sockaddr* b) {
    uint16_t pa, pb;
    if (a->sa_family == AF_INET) {
        pa = ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port);
        pb = ntohs(reinterpret_cast<const sockaddr_in*>(b)->sin_port);
    } else {
        pa = ntohs(reinterpret_cast<const sockaddr_in6*>(a)->sin6_port);
        pb = ntohs(reinterpret_cast<const sockaddr_in6*>(b)->sin6_port);
    }
    return static_cast<int>(pa) - static_cast<int>(pb);
}

// Waits for a connect under way to finish (timeoutSec 0 = no limit); its error or 0.
int awaitConnect(int fd, int timeoutSec) {
    // A fixed deadline keeps signals from stretching the wait: with timeoutSec 5 and an
    // interruption after 2 s, the next poll gets about 3000 ms, not 5000. Deadline 0 stands for no
    // limit and becomes poll's -1.
    const int64_t deadline = timeoutSec > 0 ? monotonicMillis() + static_cast<int64_t>(timeoutSec) * 1000 : 0;
    for (;;) {
        pollfd pfd = {fd, POLLOUT, 0};
        const int64_t left = deadline == 0 ? -1 : deadline - monotonicMillis();
        if (deadline != 0 && left <= 0) return ETIMEDOUT;
        const int ready = poll(&pfd, 1, static_cast<int>(left));
        // A failed connect makes the descriptor ready just as a finished one does; the pending
        // socket error tells them apart.
        if (ready > 0) return readSocketError(fd);
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

bool isInetFamily(int family) { return family == AF_INET || family == AF_INET6; }

// A number the resolver would take as a port but cut to 16 bits ("99999" is
// port 34463): refused, so a mistyped port reaches no other service.
bool portOutOfRange(const std::string& service) {
    if (service.empty()) return false;
    // strtoull reports overflow only through errno, so it has to be cleared first. "70000" parses
    // whole and exceeds 65535, so it is refused; "http" stops at its first character and goes to
    // the resolver as a name.
    errno = 0;
    char* end = nullptr;
    const unsigned long long port = std::strtoull(service.c_str(), &end, 10);
    if (end == service.c_str() || *end != '\0') return false;  // a service name
    return errno == ERANGE || port > 65535;
}

// A connect to a loopback port nobody listens on may get that same port as
// its local one and connect to itself: no peer reads what it sends.
bool connectedToItself(int fd) {
    sockaddr_storage local, peer;
    socklen_t localLen = sizeof(local), peerLen = sizeof(peer);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
        return false;
    // sockaddrcmp compares family, port and address, so another connection between two ports of
    // the same host does not match.
    return sockaddrcmp(reinterpret_cast<sockaddr*>(&local), reinterpret_cast<sockaddr*>(&peer)) == 0;
}

}  // namespace

// ---- SocketAddr ----

Socket::SocketAddr::SocketAddr() { clear(); }

Socket::SocketAddr::SocketAddr(const SocketAddr& other)
    : sockAddr(other.sockAddr), as_string(other.as_string) {
    // addr4 and addr6 point into the object's own sockAddr. Copied as they are, they would point
    // into the other object and dangle once it is gone.
    pointIntoStorage();
}

Socket::SocketAddr& Socket::SocketAddr::operator=(const SocketAddr& other) {
    sockAddr = other.sockAddr;
    as_string = other.as_string;
    pointIntoStorage();
    return *this;
}

// Has to run after each change of sockAddr. At most one of the two pointers is set; with a cleared
// address both are null, as its family is neither.
void Socket::SocketAddr::pointIntoStorage() {
    addr4 = sockAddr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&sockAddr) : nullptr;
    addr6 = sockAddr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sockAddr) : nullptr;
}

void Socket::SocketAddr::clear() {
    std::memset(&sockAddr, 0, sizeof(sockAddr));
    addr4 = nullptr;
    addr6 = nullptr;
    as_string.clear();
}

void Socket::SocketAddr::set(const sockaddr* sa) {
    // Wipes the storage before the copy, so sa must not point into this same object. Null or a
    // foreign family leaves the address empty with only the text set.
    clear();
    if (sa == nullptr || !isInetFamily(sa->sa_family)) {
        as_string = kUnknownFamily;
        return;
    }
    // Copies just the size that belongs to the family: an IPv4 sockaddr_in is shorter than
    // sockaddr_in6, and reading the longer size would run past the caller's object.
    std::memcpy(&sockAddr, sa, sa->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    pointIntoStorage();
    addressToString(sa, as_string);
}

// ---- construction ----

Socket::Socket(const std::string& host, const std::string& service)
    : sockFD(-1), sockbuf(nullptr), destHost(host), destService(service),
      remoteAddressList(nullptr), lastConnectTime(0), errNum(0), gaiErrNum(0),
      connectFailures(0), connecting(false), connected(false), active(true), timeout(0),
      lastResolveTime(0) {
    acquireInterfaces();
    int gaiError = 0;
    // The lookup runs inside the constructor and may block. A failure does not throw: the list
    // stays null, gaiErrNum holds the reason, and connects over the null list fail until
    // refreshRemoteAddrsList succeeds.
    remoteAddressList = resolveAddress(destHost, destService, gaiError);
    gaiErrNum = gaiError;
}

// Takes over an open descriptor, which the destructor closes. active is false, so the connect
// methods refuse to work on it, and connected turns true only once sendAvailable or receive has
// seen the connection work.
Socket::Socket(int sockfd, sockaddr* peerAddr, sockaddr* locAddr)
    : sockFD(sockfd), sockbuf(nullptr), remoteAddressList(nullptr), lastConnectTime(0),
      errNum(0), gaiErrNum(0), connectFailures(0), connecting(false), connected(false),
      active(false), timeout(0), lastResolveTime(0) {
    acquireInterfaces();
    // A child program must never inherit the connection.
    if (sockFD >= 0) fcntl(sockFD, F_SETFD, FD_CLOEXEC);
    if (peerAddr != nullptr) remoteAddr.set(peerAddr);
    if (locAddr != nullptr) localAddr.set(locAddr);
}

Socket::~Socket() {
    if (sockFD >= 0) {
        // shutdown ends the connection itself, even where a duplicate of the descriptor is still
        // open; close alone would only drop this reference.
        shutdown(sockFD, SHUT_RDWR);
        close(sockFD);
        sockFD = -1;
    }
    delete sockbuf;
    if (remoteAddressList != nullptr) freeaddrinfo(remoteAddressList);
    releaseInterfaces();
}

void Socket::acquireInterfaces() {
    std::lock_guard<std::mutex> lock(localIFLock);
    // Only the first socket takes the snapshot. If getifaddrs fails the count still rises, so
    // releases stay balanced, and the local checks find nothing but the IPv4 loopback range.
    if (localIFRefCount == 0 && localInterfaces == nullptr) {
        if (getifaddrs(&localInterfaces) != 0) localInterfaces = nullptr;
    }
    ++localIFRefCount;
}

void Socket::releaseInterfaces() {
    std::lock_guard<std::mutex> lock(localIFLock);
    if (localIFRefCount > 0 && --localIFRefCount == 0 && localInterfaces != nullptr) {
        freeifaddrs(localInterfaces);
        localInterfaces = nullptr;
    }
}

// Seconds of the monotonic clock, unaffected by changes of the system time; lastConnectTime and
// lastResolveTime hold such values and cannot be compared with wall-clock times.
time_t Socket::clockNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

int64_t Socket::monotonicMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// ---- resolution and addresses ----

addrinfo* Socket::resolveAddress(const std::string& hostname, const std::string& service,
                                 int& gai_error) {
    // Checked ahead of the resolver so that the refusal shows up as an ordinary lookup error in
    // gai_error. On success the caller owns the returned list and frees it with freeaddrinfo.
    if (portOutOfRange(service)) {
        gai_error = EAI_SERVICE;
        return nullptr;
    }
    // AI_ADDRCONFIG leaves out address families for which this host has no address configured, so
    // connects do not waste attempts on them.
    addrinfo hints = resolverHints(AI_ADDRCONFIG);
    addrinfo* result = nullptr;
    gai_error = getaddrinfo(hostname.c_str(), serviceOrNone(service), &hints, &result);
    if (gai_error != 0) {
        if (result != nullptr) freeaddrinfo(result);
        return nullptr;
    }
    return result;
}

// Writes the address without its port. Null empties the text, while a family other than IPv4 and
// IPv6 leaves it as it was.
void Socket::addressToString(const sockaddr* sa, std::string& text) {
    if (sa == nullptr) {
        text.clear();
        return;
    }
    char buf[INET6_ADDRSTRLEN];
    const void* raw;
    if (sa->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
    else if (sa->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    else
        return;
    if (inet_ntop(sa->sa_family, raw, buf, sizeof(buf)) == nullptr)
        text = "unknown IP address";
    else
        text = buf;
}

bool Socket::isLocalAddr4(const in_addr* addr) {
    if (addr == nullptr) return false;
    if ((ntohl(addr->s_addr) >> 24) == 127) return true;
    std::lock_guard<std::mutex> lock(localIFLock);
    for (const ifaddrs* ifa = localInterfaces; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if (reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr == addr->s_addr)
            return true;
    }
    return false;
}

// There is no loopback shortcut as for IPv4: ::1 counts as local only if the interface snapshot
// contains it.
bool Socket::isLocalAddr6(const in6_addr* addr) {
    if (addr == nullptr) return false;
    std::lock_guard<std::mutex> lock(localIFLock);
    for (const ifaddrs* ifa = localInterfaces; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET6) continue;
        const in6_addr& own = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
        if (std::memcmp(&own, addr, sizeof(in6_addr)) == 0) return true;
    }
    return false;
}

bool Socket::isLocalAddr(const sockaddr* sa) {
    if (sa == nullptr) return false;
    if (sa->sa_family == AF_INET)
        return isLocalAddr4(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    if (sa->sa_family == AF_INET6)
        return isLocalAddr6(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
    return false;
}

// One local address in the list is enough, so a host with both local and foreign addresses counts
// as local.
bool Socket::isLocalAddr(const addrinfo* list) {
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next)
        if (isLocalAddr(ai->ai_addr)) return true;
    return false;
}

bool Socket::refreshRemoteAddrsList() {
    // Stamped before the lookup, so failed lookups count too and the time spent in the resolver is
    // not left out.
    lastResolveTime = clockNow();
    int gaiError = 0;
    addrinfo* fresh = resolveAddress(destHost, destService, gaiError);
    gaiErrNum = gaiError;
    // The old list goes even when the lookup failed, so no pointer into it may be kept across this
    // call. startIndex counted positions in that list and starts over with the new one. remoteAddr
    // keeps its former value after a failure.
    if (remoteAddressList != nullptr) freeaddrinfo(remoteAddressList);
    remoteAddressList = fresh;
    startIndex = 0;
    if (fresh == nullptr || fresh->ai_addr == nullptr) return false;
    remoteAddr.set(fresh->ai_addr);
    return true;
}

// ---- descriptor and options ----

void Socket::recordError(int err) {
    // getLastError reports gaiErrNum first; an older lookup error left in place would hide this
    // one.
    errNum = err;
    gaiErrNum = 0;
}

bool Socket::createSockFD(int domain, int type, int protocol) {
    sockFD = socket(domain, type | SOCK_CLOEXEC, protocol);
    if (sockFD < 0) {
        recordError(errno);
        return false;
    }
    const int on = 1;
    // A failure here is noted but does not stop the connect; only a failed socket call makes this
    // method return false.
    if (setsockopt(sockFD, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) recordError(errno);
    // Keeps an IPv6 socket to IPv6 peers; simply fails on IPv4 sockets.
    setsockopt(sockFD, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    // Without it the kernel holds whatever its buffer takes; a kernel
    // without the option just holds more.
    if (unsentLimit > 0) setsockopt(sockFD, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentLimit, sizeof(unsentLimit));
    // The local address has to be bound before connect, which otherwise lets the kernel choose
    // one.
    bindInternal();
    return true;
}

void Socket::bindInternal() {
    if (localIface.empty()) return;
    int gaiError = 0;
    addrinfo* candidates = resolveAddress(localIface, "", gaiError);
    if (candidates == nullptr) return;  // connect unbound
    // localIface may resolve to addresses of both families; those that do not fit the descriptor's
    // family fail to bind and the next is tried. If none binds, the connect goes ahead unbound.
    for (const addrinfo* ai = candidates; ai != nullptr; ai = ai->ai_next) {
        if (bind(sockFD, ai->ai_addr, ai->ai_addrlen) == 0) {
            localAddr.set(ai->ai_addr);
            break;
        }
        recordError(errno);
    }
    freeaddrinfo(candidates);
}

void Socket::closeDescriptor() {
    if (sockFD >= 0) close(sockFD);
    sockFD = -1;
}

// The result is the former mode, not success: true means the descriptor was non-blocking before.
// receive uses it to decide whether to switch back.
bool Socket::setBlock() {
    if (sockFD < 0) return false;
    return switchNonBlock(sockFD, false);
}

// Here too the former mode is returned, so the first switch of a blocking descriptor gives false.
bool Socket::setNonBlock() {
    if (sockFD < 0) return false;
    return switchNonBlock(sockFD, true);
}

bool Socket::setRecvTimeout(timeval* tv) {
    if (tv == nullptr) return false;
    return setsockopt(sockFD, SOL_SOCKET, SO_RCVTIMEO, tv, sizeof(*tv)) == 0;
}

bool Socket::setConnectionTimeout() {
    if (timeout < 0) return false;
    timeval tv;
    tv.tv_sec = timeout;
    tv.tv_usec = 0;
    // TCP_USER_TIMEOUT takes milliseconds: 30 s become 30000, and values above 2147483 s are
    // capped at INT_MAX because the product would exceed it. The option limits how long sent data
    // may stay unacknowledged.
    const unsigned int userTimeoutMs =
        timeout > INT_MAX / 1000 ? INT_MAX : static_cast<unsigned int>(timeout) * 1000u;
    bool ok = setsockopt(sockFD, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
    // ok stands last so that each option is still tried after an earlier one failed.
    ok = setsockopt(sockFD, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 && ok;
    ok = setsockopt(sockFD, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof(userTimeoutMs)) == 0 && ok;
    return ok;
}

// ---- connecting ----

bool Socket::connectAsync() { return connectAsync(remoteAddressList); }
bool Socket::connectSync() { return connectSync(remoteAddressList); }

// True means only that the connect was finished or got under way; checkConnection tells later how
// it went.
bool Socket::connectAsync(const addrinfo* remoteAddrs) {
    if (!active) return false;
    return connectInternal(true, clockNow(), remoteAddrs) == 0;
}

bool Socket::connectSync(const addrinfo* remoteAddrs) {
    if (!active) return false;
    return connectInternal(false, clockNow(), remoteAddrs) == 0;
}

bool Socket::connectSyncPeer(const addrinfo* remoteAddrs) {
    if (!active) return false;
    return connectInternalPeer(clockNow(), remoteAddrs) == 0;
}

void Socket::connectionEstablished(time_t t, const addrinfo* reached, size_t index) {
    // Also reached while an async connect is still in progress. The index is kept so that
    // connectionFailed can move on from this address if the connect fails later.
    attemptIndex = index;
    lastConnectTime = t;
    pace.connected(monotonicMicros());
    remoteAddr.set(reached->ai_addr);
    if (timeout > 0) setConnectionTimeout();
    // Later sends block (within the time-outs) while an async connect completes.
    switchNonBlock(sockFD, false);
}

int32_t Socket::connectInternal(bool async, time_t t, const addrinfo* remoteAddrs) {
    return connectOver(async ? ConnectMode::Async : ConnectMode::Sync, t, remoteAddrs);
}

int32_t Socket::connectInternalPeer(time_t t, const addrinfo* remoteAddrs) {
    return connectOver(ConnectMode::Waited, t, remoteAddrs);
}

int32_t Socket::connectOver(ConnectMode mode, time_t t, const addrinfo* remoteAddrs) {
    // A blocking connect to a peer that drops its SYNs waits out the kernel's
    // retries (minutes): with a time-out set it is waited for like Waited.
    if (mode == ConnectMode::Sync && timeout > 0) mode = ConnectMode::Waited;
    // The null list gives 1 and other failures -1; the public wrappers test only for 0, so both
    // reach the caller as false.
    if (remoteAddrs == nullptr) {
        countFailure();
        return 1;
    }
    const bool async = mode == ConnectMode::Async;
    size_t count = 0;
    for (const addrinfo* ai = remoteAddrs; ai != nullptr; ai = ai->ai_next) ++count;
    // startIndex may lie past the end and wraps here. With three addresses and startIndex 4, first
    // is 1 and the order is 1, 2, 0.
    const size_t first = startIndex % count;
    // Every attempt starts on a fresh descriptor of its first address's family.
    closeDescriptor();
    for (size_t tried = 0; tried < count; ++tried) {
        const size_t index = (first + tried) % count;
        const addrinfo* ai = remoteAddrs;
        for (size_t i = 0; i < index; ++i) ai = ai->ai_next;
        if (sockFD < 0 && !createSockFD(ai->ai_family, ai->ai_socktype, ai->ai_protocol)) {
            countFailure();
            return -1;
        }
        // Async and Waited both start non-blocking: the first returns at once, the second waits in
        // awaitConnect, where the time-out can be applied.
        switchNonBlock(sockFD, mode != ConnectMode::Sync);
        int err = connect(sockFD, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : errno;
        // A waited connect, or an interrupted blocking one, goes on in the background.
        if ((err == EINTR && !async) || (err == EINPROGRESS && mode == ConnectMode::Waited))
            err = awaitConnect(sockFD, timeout);
        // Only a finished connect can be tested here. An async one still in progress has err
        // EINPROGRESS and gets the same test in checkConnection.
        if (err == 0 && connectedToItself(sockFD)) err = ECONNREFUSED;
        if (err == 0 || (async && err == EINPROGRESS)) {
            connectionEstablished(t, ai, index);
            // An async connect counts as connecting even when it finished at once; sendAvailable
            // and receive set connected when they first succeed.
            connecting = async;
            connected = !async;
            return 0;
        }
        // The next address may be of another family, so it needs a new descriptor. Only the error
        // of the last address tried is recorded.
        closeDescriptor();
        if (tried + 1 == count) {
            recordError(err);
            connecting = false;
            connected = false;
            countFailure();
            // Every address refused at once: the next attempt starts at the first again.
            startIndex = 0;
            return -1;
        }
    }
    return -1;  // not reached: the loop returns at the last address
}

bool Socket::checkConnection(int timeoutMS) {
    if (connected) return true;
    if (sockFD < 0) return false;
    // timeoutMS goes straight to poll: 0 just looks, a negative value waits without limit. A true
    // result does not set connected, so the next call polls again until data has moved.
    pollfd pfd = {sockFD, POLLOUT, 0};
    const int ready = poll(&pfd, 1, timeoutMS);
    if (ready == 0) return false;
    if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0 && (pfd.revents & POLLOUT)) {
        if (!connectedToItself(sockFD)) return true;
        closeDescriptor();
        // connectionFailed leaves gaiErrNum alone; without this line getLastError could report an
        // old lookup error instead of the refusal.
        gaiErrNum = 0;
        connectionFailed(ECONNREFUSED);
        return false;
    }
    // Called for its side effects: it fetches the error and, if there is one, counts the failure
    // and resets the connection flags.
    hasError();
    return false;
}

bool Socket::peerHasClosed() const {
    if (sockFD < 0) return false;
    // POLLRDHUP reports that the peer closed or shut down its sending side, without reading
    // anything: bytes still waiting stay available. The zero time-out keeps the look from
    // blocking.
    pollfd pfd = {sockFD, POLLRDHUP, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// Unlike recordError, keeps gaiErrNum.
int32_t Socket::hasError() {
    // More than a query: a nonzero result also counts a failure through connectionFailed. Without
    // a descriptor getsockopt fails, and that error is treated the same way.
    errNum = readSocketError(sockFD);
    // A collector that closed its end sends no error: the next send would
    // still succeed and its bytes be lost to the peer's reset.
    if (errNum == 0 && peerHasClosed()) errNum = EPIPE;
    if (errNum != 0) connectionFailed(errNum);
    return errNum;
}

// Tests the flags before clearing them, as they tell a failed connect from a lost connection,
// which leaves startIndex alone. The descriptor stays open; closing it is up to the caller.
void Socket::connectionFailed(int err) {
    errNum = err;
    // A connect that failed under way: the next one tries the next address.
    if (connecting && !connected) startIndex = attemptIndex + 1;
    countFailure();
    connecting = false;
    connected = false;
}

// ---- data transfer ----

ssize_t Socket::sendAvailable(const iovec* parts, int count) {
    msghdr msg{};
    // msghdr has no const form of this pointer; sendmsg only reads the parts.
    msg.msg_iov = const_cast<iovec*>(parts);
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t n;
    do {
        // The descriptor is normally in blocking mode, so MSG_DONTWAIT makes just this call return
        // at once. MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        n = sendmsg(sockFD, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // A full send buffer is no error: 0 means try again later. A positive result may be less than
    // the parts hold, and the caller has to send the rest.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n < 0) {
        recordError(errno);
        return -1;
    }
    // Bytes the kernel took show that the connection stands, not that the peer has received them.
    if (n > 0) {
        connected = true;
        connectFailures = 0;
    }
    return n;
}

ssize_t Socket::receive(void* msg, uint32_t length) {
    const bool wasNonBlocking = setBlock();
    const ssize_t n = recv(sockFD, msg, length, 0);
    // Saved at once because the fcntl calls of switchNonBlock may overwrite errno, which the
    // checks below and the caller still need.
    const int err = errno;
    if (wasNonBlocking) switchNonBlock(sockFD, true);
    // In blocking mode EAGAIN means that the receive time-out passed without data, so the
    // connection still counts as up. A result of 0, the peer's end of stream, changes no state
    // here.
    if (n > 0 || (n < 0 && (err == EAGAIN || err == EWOULDBLOCK))) {
        connected = true;
        connectFailures = 0;
    } else if (n < 0) {
        recordError(err);
    }
    errno = err;
    return n;
}

bool Socket::isWriteable() {
    pollfd pfd = {sockFD, POLLOUT | POLLHUP, 0};
    // False while the send buffer is full. Where TCP_NOTSENT_LOWAT is in effect, it also stays
    // false until the unsent bytes have fallen below that limit.
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLOUT) != 0;
}

bool Socket::isReadable(int32_t timeoutMS) {
    pollfd pfd = {sockFD, POLLIN | POLLPRI, 0};
    return poll(&pfd, 1, timeoutMS) > 0 && (pfd.revents & (POLLIN | POLLPRI)) != 0;
}

namespace {
size_t queuedBytes(int fd, unsigned long request) {
    int bytes = 0;
    // A closed descriptor or a failed request also gives 0, so 0 does not prove that everything
    // was delivered.
    if (fd < 0 || ioctl(fd, request, &bytes) != 0 || bytes < 0) return 0;
    return static_cast<size_t>(bytes);
}
}  // namespace

// Includes the bytes not yet sent. If 1000 bytes are queued and 300 of them have not gone out,
// this gives 1000, unsentBytes gives 300, and 700 are waiting for their acknowledgement.
size_t Socket::unacknowledgedBytes() const { return queuedBytes(sockFD, SIOCOUTQ); }

size_t Socket::unsentBytes() const { return queuedBytes(sockFD, SIOCOUTQNSD); }

int Socket::flush() {
    return sockbuf != nullptr ? sockbuf->pubsync() : 0;
}

void Socket::closeSocket(bool block_shutdown) {
    if (sockFD >= 0) {
        // Buffered output needs the open descriptor, so it is flushed before the shutdown and the
        // close.
        flush();
        if (block_shutdown) {
            switchNonBlock(sockFD, false);
            shutdown(sockFD, SHUT_RDWR);
        }
        closeDescriptor();
    }
    // Both error numbers are wiped below, so getLastError has to be read before closing. The
    // address list and startIndex stay, and the socket can connect again.
    connecting = false;
    connected = false;
    lastConnectTime = 0;
    errNum = 0;
    gaiErrNum = 0;
}

void Socket::closeDiscardingUnacknowledged() {
    if (sockFD >= 0) {
        // Lingering switched on with zero seconds makes close drop the queued data and send a
        // reset. It has to be set before the close, and closeSocket(false) skips the shutdown,
        // which would begin an orderly end first.
        const linger reset{1, 0};
        setsockopt(sockFD, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    closeSocket(false);
}

int32_t Socket::getLastError(std::string& errorStr) const {
    // The returned number comes from one of two sets, resolver codes or errno values, and a lookup
    // error takes precedence.
    if (gaiErrNum != 0) {
        errorStr = gai_strerror(gaiErrNum);
        return gaiErrNum;
    }
    if (errNum == 0) {
        errorStr.clear();
        return 0;
    }
    char buf[256];
    // This form of strerror_r returns the text and may leave buf untouched, so the result is used
    // and not the buffer.
    errorStr = strerror_r(errNum, buf, sizeof(buf));
    return errNum;
}

// ---- free functions ----

int sockaddrany(const sockaddr* sa) {
    if (sa == nullptr) return -1;
    if (sa->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr == htonl(INADDR_ANY) ? 1 : 0;
    if (sa->sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr) ? 1 : 0;
    return -1;
}

// Neither pointer may be null. Families decide first, then ports: 80 against 443 gives -363. Two
// addresses of the same foreign family give -1, so they never count as equal.
int sockaddrcmpport(const sockaddr* a, const sockaddr* b) {
    if (a->sa_family != b->sa_family) return static_cast<int>(a->sa_family) - static_cast<int>(b->sa_family);
    if (!isInetFamily(a->sa_family)) return -1;
    return comparePort(a, b);
}

int sockaddrcmp(const sockaddr* a, const sockaddr* b) {
    const int head = sockaddrcmpport(a, b);
    if (head != 0) return head;
    if (a->sa_family == AF_INET) {
        const uint32_t x = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
        const uint32_t y = ntohl(reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr);
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr));
}

// Returns a bound descriptor that the caller owns and still has to put into listening state. A
// failed lookup returns the resolver's code, a missing service or a failed bind -1.
int server_socket(const char* hostname, const char* service, Logger* logger) {
    if (service == nullptr || *service == '\0') return -1;
    // With AI_PASSIVE a null hostname yields the wildcard address, so the socket accepts on all
    // interfaces.
    addrinfo hints = resolverHints(AI_PASSIVE);
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int gaiError = getaddrinfo(hostname, service, &hints, &list);
    const char* hostText = hostname != nullptr ? hostname : "";
    if (gaiError != 0) {
        if (logger != nullptr)
            logger->logError("could not get address for %s:%s: %s", hostText, service, gai_strerror(gaiError));
        return gaiError;
    }
    int fd = -1;
    int lastErr = 0;
    char buf[256];
    for (const addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            // Kept because the logging and close calls that follow may change errno; the final
            // message reports the last such error.
            lastErr = errno;
            if (logger != nullptr)
                logger->logWarning("socket(%d, %d, %d) failed: %s", ai->ai_family, ai->ai_socktype,
                                   ai->ai_protocol, strerror_r(lastErr, buf, sizeof(buf)));
            continue;
        }
        // Has to be set before bind: it lets a restarted server take its port again while old
        // connections linger in TIME_WAIT.
        const int on = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
            lastErr = errno;
            if (logger != nullptr)
                logger->logWarning("setsockopt failed: %s", strerror_r(lastErr, buf, sizeof(buf)));
        } else if (bind(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
            lastErr = errno;
            if (logger != nullptr) logger->logWarning("bind failed: %s", strerror_r(lastErr, buf, sizeof(buf)));
        } else {
            // Leaves the loop with the bound descriptor, past the close below that clears up after
            // a failed candidate.
            break;
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0 && logger != nullptr)
        logger->logError("could not bind to address %s:%s: %s", hostText, service,
                         strerror_r(lastErr, buf, sizeof(buf)));
    return fd;
}
