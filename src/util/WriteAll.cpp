/*
 * Loops over write, moving past the bytes each call took; a full descriptor blocks in poll without
 * a time limit.
 */
#include "util/WriteAll.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd p = {fd, POLLOUT, 0};
                // A signal during poll only leads to another write attempt.
                if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
                continue;
            }
            return false;
        }
        // If write takes 3 of 10 bytes, 7 remain.
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
