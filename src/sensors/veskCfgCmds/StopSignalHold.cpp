#include "sensors/veskCfgCmds/StopSignalHold.h"

#include <ctime>
#include <initializer_list>

namespace {

const sigset_t& heldSignals() {
    static const sigset_t held = [] {
        sigset_t set;
        sigfillset(&set);
        // Ignored or stopping by default: they end nothing.
        for (int sig : {SIGCHLD, SIGCONT, SIGURG, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) sigdelset(&set, sig);
        // Held, a fault of the program's own is undefined (the kernel kills anyway).
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&set, sig);
        sigdelset(&set, SIGXFSZ);  // ignored instead
        return set;
    }();
    return held;
}

}  // namespace

StopSignalHold::StopSignalHold() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previousFileSizeAction);
    pthread_sigmask(SIG_BLOCK, &heldSignals(), &previousMask);
}

StopSignalHold::~StopSignalHold() {
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGXFSZ, &previousFileSizeAction, nullptr);
}

int StopSignalHold::pending() {
    sigset_t waiting;
    if (sigpending(&waiting) != 0) return 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&heldSignals(), sig) == 1 && sigismember(&waiting, sig) == 1) return sig;
    }
    return 0;
}

int StopSignalHold::takePending() {
    // Bounded: real-time signals queue, and a sender could keep them coming.
    constexpr int MAX_TAKEN = 1024;
    const timespec now = {0, 0};
    int first = 0;
    for (int taken = 0; taken < MAX_TAKEN; ++taken) {
        const int sig = sigtimedwait(&heldSignals(), nullptr, &now);
        if (sig <= 0) break;
        if (first == 0) first = sig;
    }
    return first;
}
