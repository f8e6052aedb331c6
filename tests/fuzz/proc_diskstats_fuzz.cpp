// The block-device sensor reading a fuzzed /proc/diskstats.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/SensorDiskstat.h"

KELVO_FUZZ_TARGET(proc_diskstats) {
    static const fuzz::ScratchFile file("diskstats");
    fuzz::pollFileSensor<SensorDiskstat>(file, data, size);
    return 0;
}
