#ifndef KELVO_SENSORS_VESKCFGCMDS_STOPSIGNALHOLD_H
#define KELVO_SENSORS_VESKCFGCMDS_STOPSIGNALHOLD_H

#include <signal.h>

// Holds back, in the calling thread, every signal whose default action ends
// the process, so that a file being replaced is never left half done: a
// signal that comes meanwhile stays pending. Not held: SIGKILL and SIGSTOP
// (no one can), and the faults a program raises itself (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL). SIGXFSZ is ignored instead, so that a file size limit
// fails the write (EFBIG) rather than ending the process. Holds nest; when
// the outermost one ends, a signal still pending acts.
class StopSignalHold {
public:
    StopSignalHold();
    ~StopSignalHold();
    StopSignalHold(const StopSignalHold&) = delete;
    StopSignalHold& operator=(const StopSignalHold&) = delete;

    // The lowest held signal pending now; 0 when none.
    static int pending();
    // Takes every pending held signal off, so that none acts when the hold
    // ends; returns the first one taken, 0 when none was pending.
    static int takePending();

private:
    sigset_t previousMask;
    struct sigaction previousFileSizeAction;
};

#endif
