#ifndef KELVO_UTIL_POLLSTOP_H
#define KELVO_UTIL_POLLSTOP_H

#include <atomic>
#include <mutex>

// The daemon's stop as the sensor threads see it. Once it has begun no new
// command is sent to a proxy: a poll in progress ends after the command it
// is running, and a poll that had a command refused so is cut. A cut poll
// gives no sample: with some of its commands skipped it would pass for a
// whole one.
namespace PollStop {

// The stop has begun (for the rest of the process's life).
void begin();
bool begun();

// A command of the calling thread's poll was refused because of the stop.
void cut();
// Whether the calling thread's poll was cut; takeCut also clears it, for the
// next poll.
bool wasCut();
bool takeCut();

// A poll that waits for a proxy which another sensor's poll holds has sent
// it nothing, and once the stop has begun never will: its sample is not lost
// to the stop's limit. takeTurn takes a shared proxy's lock for the calling
// thread's poll, with the thread's flag (see reportTurnWaitsTo) set while it
// waits; the flag stays set when the turn came after the stop began, as the
// request is then refused.
std::unique_lock<std::mutex> takeTurn(std::mutex& proxyLock);
// The flag of the calling thread's polls (a sensor's thread binds its
// sensor's, which the controller reads); none by default.
void reportTurnWaitsTo(std::atomic<bool>* flag);

}  // namespace PollStop

#endif
