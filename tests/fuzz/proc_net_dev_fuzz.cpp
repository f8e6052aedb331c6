// The network interface sensor reading a fuzzed /proc/net/dev, with a name filter.
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/SensorNetwork.h"

KELVO_FUZZ_TARGET(proc_net_dev) {
    static const fuzz::ScratchFile file("dev");
    fuzz::pollFileSensor<SensorNetwork>(file, data, size, "netdev_name=lo|dummy[0-9]+");
    return 0;
}
