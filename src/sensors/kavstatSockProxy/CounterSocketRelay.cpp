#include "sensors/kavstatSockProxy/CounterSocketRelay.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/Thread.h"
#include "util/WriteAll.h"

namespace {

void writeMessage(int fd, const char* format, const std::string& path, int error) {
    char line[512];
    if (path.empty())
        snprintf(line, sizeof line, format, strerror(error));
    else
        snprintf(line, sizeof line, format, path.c_str(), strerror(error));
    writeAll(fd, line, strlen(line));
}

// The service's replies steer the daemon's sensors: only a listener of the
// super-user or of our own user is taken for it.
bool trustedPeer(int sock) {
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    if (peer.uid == 0 || peer.uid == geteuid()) return true;
    errno = EACCES;
    return false;
}

// Bounds a blocking connect (and, until it is reset, each write) on sock.
bool setSendTimeout(int sock, int millis) {
    const struct timeval limit = {millis / 1000, (millis % 1000) * 1000};
    return setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// A service that accepts nothing while its backlog is full would hold a
// plain connect for good, deaf to the end of our input: the wait is bounded
// like the wait for the service's first data.
bool connectTo(int sock, const std::string& path, int timeoutMillis) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(addr.sun_path, path.data(), path.size());
    if (!setSendTimeout(sock, timeoutMillis)) return false;
    if (connect(sock, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EAGAIN || errno == EINPROGRESS) errno = ETIMEDOUT;  // the bound passed
        return false;
    }
    // Requests wait for a slow reader as long as it takes.
    return setSendTimeout(sock, 0) && trustedPeer(sock);
}

}  // namespace

CounterSocketRelay::CounterSocketRelay(std::string path)
    : socketPath(std::move(path)), startThread([](Thread& thread) { return thread.start(); }) {}

FdHandle CounterSocketRelay::connectToService(int replies) const {
    FdHandle sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        writeMessage(replies, "Failed to create socket: %s \n", "", errno);
        return sock;
    }
    if (!connectTo(sock.get(), socketPath, readTimeoutMillis)) {
        writeMessage(replies, "Failed to connect to %s: %s\n", socketPath, errno);
        sock.reset();
    }
    return sock;
}

int CounterSocketRelay::run(FdHandle requests, FdHandle replies) {
    FdHandle sock = connectToService(replies.get());
    if (!sock) return EXIT_FAILED;

    Worker fromTo(Worker::SocketEnd::Destination, readTimeoutMillis);
    Worker toFrom(Worker::SocketEnd::Source, readTimeoutMillis);
    fromTo.setOther(&toFrom);
    toFrom.setOther(&fromTo);
    int socksA[2] = {requests.get(), sock.get()};
    int socksB[2] = {sock.get(), replies.get()};
    Thread fromToThread("FromTo thread", fromTo, socksA);
    Thread toFromThread("ToFrom thread", toFrom, socksB);

    if (!startThread(fromToThread)) return EXIT_FAILED;
    requests.release();  // the running worker closes it
    if (!startThread(toFromThread)) {
        // Half a relay would swallow requests: end the started direction too.
        fromTo.stop();
        fromToThread.join(nullptr);
        return EXIT_FAILED;
    }
    replies.release();
    toFromThread.join(nullptr);
    fromToThread.join(nullptr);
    return EXIT_RELAYED;
}
