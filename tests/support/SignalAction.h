#ifndef KELVO_TESTS_SUPPORT_SIGNALACTION_H
#define KELVO_TESTS_SUPPORT_SIGNALACTION_H

#include <signal.h>

namespace testsupport {

// Gives one signal an action (SIG_IGN, SIG_DFL or a handler) until
// destroyed, then puts the old one back: for cases that must run as a
// program that ignores SIGCHLD, where the system reaps every child and its
// exit status is lost. The action is process-wide: only for tests that run
// no other thread that starts programs meanwhile.
class SignalAction {
public:
    SignalAction(int sig, void (*handler)(int)) : sig(sig) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        applied = sigaction(sig, &action, &old) == 0;
    }
    ~SignalAction() {
        if (applied) sigaction(sig, &old, nullptr);
    }
    SignalAction(const SignalAction&) = delete;
    SignalAction& operator=(const SignalAction&) = delete;

    bool ok() const { return applied; }

private:
    int sig;
    struct sigaction old {};
    bool applied = false;
};

}  // namespace testsupport

#endif
