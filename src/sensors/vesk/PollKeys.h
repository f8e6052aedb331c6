#ifndef KELVO_SENSORS_VESK_POLLKEYS_H
#define KELVO_SENSORS_VESK_POLLKEYS_H

#include "sensors/ClusterKeySet.h"

// The metric keys given out within one poll. Two rows whose names hash
// alike must still reach the collector as two series, so a taken key is
// raised by one (wrapping) until it is free; the caller logs each step.
// The shared key set does exactly that; this name stays for the sensors
// that declare it ahead.
class PollKeys : public ClusterKeySet {};

#endif
