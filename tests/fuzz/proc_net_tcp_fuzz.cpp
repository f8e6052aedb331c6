// The TCP connection sensor reading a fuzzed /proc/net/tcp.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/SensorNetstat.h"

KELVO_FUZZ_TARGET(proc_net_tcp) {
    static const fuzz::ScratchFile file("tcp");
    fuzz::pollFileSensor<SensorNetstat>(file, data, size);
    return 0;
}
