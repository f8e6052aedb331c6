#ifndef KELVO_SENSORS_SOURCELADDER_H
#define KELVO_SENSORS_SOURCELADDER_H

#include <string>

#include "util/Logger.h"
#include "util/PollStop.h"

// The message ladder of a sensor whose source can be lost and regained: a
// failure is logged once per outage (the first bad poll after a good one, or
// the very first poll), and "Resumed reporting." once when the source comes
// back. The two flags are the sensor's own (this poll's verdict, the last
// poll's), so that other helpers that judge the source share them.
class SourceLadder {
public:
    SourceLadder(bool& sourceOK, bool& sourcePrevOK) : ok(sourceOK), prevOK(sourcePrevOK) {}

    // This poll failed; the reason goes to the log only when the source was
    // good. A poll the daemon's stop cut gives no sample and says nothing.
    void fail(Logger& log, const std::string& reason) {
        if (PollStop::wasCut()) return;
        ok = false;
        if (prevOK) log.logError("%s", reason.c_str());
    }
    // The same for a state that is no fault (nothing to do here): a debug line.
    void failQuietly(Logger& log, const std::string& reason) {
        ok = false;
        if (prevOK) log.logDebug("%s", reason.c_str());
    }
    // This poll is good; says so when it ends an outage.
    void succeed(Logger& log) {
        ok = true;
        if (!prevOK) log.logInfo("Resumed reporting.");
    }
    // Every poll ends here: the verdict becomes the next poll's past.
    void endPoll() { prevOK = ok; }

private:
    bool& ok;
    bool& prevOK;
};

#endif
