#include "sensors/kavstatSockProxy/Worker.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "util/WriteAll.h"

void* Worker::run(void* arg) {
    const int* pair = static_cast<const int*>(arg);
    srcSock = pair[0];
    dstSock = pair[1];
    copyUntilEnd();
    endDirection();
    if (other != nullptr) other->stop();
    return nullptr;
}

void Worker::copyUntilEnd() {
    bool gotData = false;
    do {
        struct pollfd p = {srcSock, POLLIN | POLLPRI, 0};
        int ready = poll(&p, 1, readTimeoutMillis);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready == 0) {
            // Until its first data a direction gives up after one time-out, so
            // a relay nobody talks to (or a silent service) does not stay.
            if (!gotData) return;
            continue;
        }
        ssize_t n = read(srcSock, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        gotData = true;
        // A failed write (the client has gone) is not an end: the other
        // direction's end or the client's SIGTERM ends the relay.
        writeAll(dstSock, buf, static_cast<size_t>(n));
    } while (isRunning());
}

// The socket serves both directions and is closed once, after both threads
// have ended, so no thread polls a descriptor the other has closed (and the
// number possibly reused). Here only this direction of it ends.
void Worker::endDirection() {
    if (socketEnd == SocketEnd::Destination) {
        shutdown(dstSock, SHUT_WR);
        close(srcSock);
    } else {
        close(dstSock);
    }
}
