#ifndef KELVO_UTIL_SOCKET_H
#define KELVO_UTIL_SOCKET_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <streambuf>
#include <string>

#include "util/ReconnectPace.h"

struct ifaddrs;
class Logger;

// IPv4/IPv6 TCP client socket of the collector connections: resolution,
// optional local binding, blocking and non-blocking connects, sends that
// never wait, and error and failure bookkeeping.
//
// Connect and resolve stamps (getLastConnectTime, getLastResolveTime) are whole
// seconds of the monotonic clock; compare them with Socket::clockNow().
class Socket {
public:
    // One endpoint address; addr4/addr6 point into this object's own storage.
    struct SocketAddr {
        sockaddr_storage sockAddr;
        sockaddr_in* addr4;
        sockaddr_in6* addr6;
        std::string as_string;

        SocketAddr();
        SocketAddr(const SocketAddr& other);
        SocketAddr& operator=(const SocketAddr& other);

        // Copies an IPv4 or IPv6 address with its text; any other family (or
        // null) leaves the address zeroed with the text "unknown address family".
        void set(const sockaddr* sa);
        void clear();
        const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&sockAddr); }

    private:
        void pointIntoStorage();
    };

    // Client socket for host and service; resolves at once, connects nothing.
    Socket(const std::string& host, const std::string& service);
    // Wraps an existing descriptor (not active: it never connects).
    Socket(int sockfd, sockaddr* peerAddr, sockaddr* locAddr);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void setLocalInterface(const std::string& iface) { localIface = iface; }
    void setTimeoutValue(int seconds) { timeout = seconds; }
    // At most about this many bytes not yet sent wait in the kernel (0: as
    // many as its buffer holds); applies from the next connect on.
    void setUnsentLimit(int bytes) { unsentLimit = bytes; }

    bool connectAsync();
    bool connectSync();
    bool connectAsync(const addrinfo* remoteAddrs);
    bool connectSync(const addrinfo* remoteAddrs);
    bool connectSyncPeer(const addrinfo* remoteAddrs);

    bool checkConnection(int timeoutMS);
    // The pending socket error; a peer that closed its end counts as EPIPE.
    int32_t hasError();
    bool peerHasClosed() const;
    // Hands the parts, in order, to the connection as far as it takes them
    // now, without waiting and without SIGPIPE: the bytes taken (0 when its
    // buffer is full), or -1 on an error (recorded). Taking any byte marks
    // the socket connected, as the connection is then known to be up.
    ssize_t sendAvailable(const iovec* parts, int count);
    ssize_t receive(void* msg, uint32_t length);
    // Bytes handed to the connection that the peer has not acknowledged yet
    // (sent or not): what a connection given up now takes along.
    size_t unacknowledgedBytes() const;
    // Of them, the bytes not sent yet: these never reach the peer once the
    // connection is reset, where sent ones may (SIOCOUTQNSD).
    size_t unsentBytes() const;

    bool setBlock();
    bool setNonBlock();
    bool setRecvTimeout(timeval* tv);
    bool setConnectionTimeout();
    bool isWriteable();
    bool isReadable(int32_t timeoutMS);
    int flush();

    void closeSocket(bool block_shutdown);
    // Closes with a reset: what the connection holds unacknowledged is
    // discarded, never delivered later (after it was counted as lost).
    void closeDiscardingUnacknowledged();
    bool refreshRemoteAddrsList();
    void resetConnectingFlag() { connecting = false; }
    // The connection made last is given up, to be made again (ReconnectPace).
    void connectionGivenUp() { pace.ended(monotonicMicros()); }
    // Whether the wait after connections that ended at once is over.
    bool reconnectDue() const { return pace.mayConnect(monotonicMicros()); }
    // Whether the connections end at once: they are then no news for the log.
    bool endingAtOnce() const { return pace.endingAtOnce(monotonicMicros()); }
    void resetFailureCount() { connectFailures = 0; }
    int32_t getLastError(std::string& errorStr) const;

    bool isConnected() const { return connected; }
    bool isConnecting() const { return connecting; }
    bool isActive() const { return active; }
    uint32_t getFailureCount() const { return connectFailures; }
    time_t getLastConnectTime() const { return lastConnectTime; }
    time_t getLastResolveTime() const { return lastResolveTime; }
    const std::string& getDestHost() const { return destHost; }
    const std::string& getDestService() const { return destService; }
    const sockaddr* getPeerAddr() const { return remoteAddr.get(); }
    const std::string& getPeerAddrAsString() const { return remoteAddr.as_string; }
    const SocketAddr& getLocalAddress() const { return localAddr; }
    const SocketAddr& getRemoteAddress() const { return remoteAddr; }
    int getSockDescr() const { return sockFD; }
    int fd() const { return sockFD; }

    // Whole seconds of the monotonic clock, the clock of the connect and resolve stamps.
    static time_t clockNow();
    // Microseconds of the monotonic clock, the clock of the reconnect pace.
    static int64_t monotonicMicros();

    // One resolution (AI_ADDRCONFIG, any family, stream); null on failure.
    static addrinfo* resolveAddress(const std::string& hostname, const std::string& service,
                                    int& gai_error);
    // Numeric text of an IPv4/IPv6 address; "" for null; other families leave text unchanged.
    static void addressToString(const sockaddr* sa, std::string& text);
    static bool isLocalAddr4(const in_addr* addr);
    static bool isLocalAddr6(const in6_addr* addr);
    static bool isLocalAddr(const sockaddr* sa);
    static bool isLocalAddr(const addrinfo* list);

protected:
    bool createSockFD(int domain, int type, int protocol);
    int32_t connectInternal(bool async, time_t t, const addrinfo* remoteAddrs);
    int32_t connectInternalPeer(time_t t, const addrinfo* remoteAddrs);

private:
    // Async: started is enough; Sync: blocking connect (Waited when a
    // `timeout` is set); Waited: non-blocking, waited for up to `timeout` seconds.
    enum class ConnectMode { Async, Sync, Waited };
    int32_t connectOver(ConnectMode mode, time_t t, const addrinfo* remoteAddrs);
    void bindInternal();
    void recordError(int err);
    void countFailure() { ++connectFailures; }
    // A connect under way, or a connection, failed with err (gaiErrNum is kept).
    void connectionFailed(int err);
    void closeDescriptor();
    void connectionEstablished(time_t t, const addrinfo* reached, size_t index);
    void acquireInterfaces();
    void releaseInterfaces();

    int sockFD;
    std::streambuf* sockbuf;
    SocketAddr localAddr;
    SocketAddr remoteAddr;
    std::string remoteAddrStr;
    std::string destHost;
    std::string destService;
    std::string localIface;
    addrinfo* remoteAddressList;
    time_t lastConnectTime;
    int32_t errNum;
    int32_t gaiErrNum;
    uint32_t connectFailures;
    bool connecting;
    bool connected;
    const bool active;
    int timeout;
    int unsentLimit = 0;
    time_t lastResolveTime;
    // Position in the address list of the connect under way, and where the
    // next connect starts: after an address whose connect failed under way,
    // so a host with several addresses is not stuck on a refusing first one.
    size_t attemptIndex = 0;
    size_t startIndex = 0;
    ReconnectPace pace;

    static ifaddrs* localInterfaces;
    static uint32_t localIFRefCount;
    static std::mutex localIFLock;
};

// 1 for the any-address of IPv4/IPv6, 0 for another address of those, -1 otherwise.
int sockaddrany(const sockaddr* sa);
// 0 when family, port and address are equal, else the first non-zero difference.
int sockaddrcmp(const sockaddr* a, const sockaddr* b);
int sockaddrcmpport(const sockaddr* a, const sockaddr* b);
// A bound (not listening) TCP server socket; see the source for the results.
int server_socket(const char* hostname, const char* service, Logger* logger);

#endif
