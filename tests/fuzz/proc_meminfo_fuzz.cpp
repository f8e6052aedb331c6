// The memory sensor reading a fuzzed /proc/meminfo.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/SensorMemory.h"

KELVO_FUZZ_TARGET(proc_meminfo) {
    static const fuzz::ScratchFile file("meminfo");
    fuzz::pollFileSensor<SensorMemory>(file, data, size);
    return 0;
}
