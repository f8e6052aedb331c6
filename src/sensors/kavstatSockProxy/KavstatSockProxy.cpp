// KavstatSockProxy: relays the daemon's counter queries (standard input) to
// the file system's counter service and its replies back (standard output).
#include <unistd.h>

#include "sensors/kavstatSockProxy/CounterSocketRelay.h"

// Test builds point this into a directory of their own.
#ifndef KAVSTAT_SOCKET_PATH
#define KAVSTAT_SOCKET_PATH "/var/kavfs/kavstat/kavstatSocket"
#endif

static const char* const kavstatSockName = KAVSTAT_SOCKET_PATH;

int main() {
    CounterSocketRelay relay(kavstatSockName);
    const int status = relay.run(FdHandle(STDIN_FILENO), FdHandle(STDOUT_FILENO));
    // Leave at once: nothing is buffered, and no exit handler has work here.
    _exit(status);
}
