#ifndef KELVO_SENSORS_KAVDFPROXY_PROXYMAIN_H
#define KELVO_SENSORS_KAVDFPROXY_PROXYMAIN_H

// The main function shared by the two command proxies; included by each
// program's one source file, which the test builds compile with their own
// command directory.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "sensors/kavdfProxy/CommandProxy.h"

#ifndef KAVFS_BIN_DIR
#define KAVFS_BIN_DIR "/usr/qtk/kavfs/bin"
#endif

inline int runCommandProxy(const RequestTable& table) {
    // Whatever its starter left it: the proxy waits for its commands.
    signal(SIGCHLD, SIG_DFL);
    try {
        return CommandProxy(table, KAVFS_BIN_DIR, STDIN_FILENO, STDOUT_FILENO).serve();
    } catch (const std::bad_alloc&) {
        // A request line larger than memory: nothing sound can be answered.
        fputs("Out of memory\n", stderr);
        return 1;
    }
}

#endif
