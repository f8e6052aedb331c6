// KavstatSockProxy: relays the daemon's counter queries (standard input) to
// the file system's counter service and its replies back (standard output).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sensors/kavstatSockProxy/CounterSocketRelay.h"

// Test builds point this into a directory of their own.
#ifndef KAVSTAT_SOCKET_PATH
#define KAVSTAT_SOCKET_PATH "/var/kavfs/kavstat/kavstatSocket"
#endif

static const char* const kavstatSockName = KAVSTAT_SOCKET_PATH;

// Started without one of its standard descriptors, the relay would get its
// socket in that place and pass the service's replies back to it as requests.
static void fillMissingStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: this one, as the lower ones are open by now.
        if (open("/dev/null", O_RDWR | O_CLOEXEC) < 0) _exit(CounterSocketRelay::EXIT_FAILED);
    }
}

int main() {
    fillMissingStandardDescriptors();
    CounterSocketRelay relay(kavstatSockName);
    const int status = relay.run(FdHandle(STDIN_FILENO), FdHandle(STDOUT_FILENO));
    // Leave at once: nothing is buffered, and no exit handler has work here.
    _exit(status);
}
