// The CPU sensor reading a fuzzed /proc/stat; the shares need two polls, so an input holds up to three texts.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/SensorCPU.h"

KELVO_FUZZ_TARGET(proc_stat) {
    static const fuzz::ScratchFile file("stat");
    fuzz::pollFileSensor<SensorCPU>(file, data, size);
    return 0;
}
