// The load sensor reading a fuzzed /proc/loadavg, polled once per text of the input.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/SensorLoad.h"

KELVO_FUZZ_TARGET(proc_loadavg) {
    static const fuzz::ScratchFile file("loadavg");
    fuzz::pollFileSensor<SensorLoad>(file, data, size);
    return 0;
}
