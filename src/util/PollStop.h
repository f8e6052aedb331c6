#ifndef KELVO_UTIL_POLLSTOP_H
#define KELVO_UTIL_POLLSTOP_H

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

}  // namespace PollStop

#endif
