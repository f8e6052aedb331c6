// quorind: the node agent that polls the configured sensors and exports
// their samples to the collectors.
#include <malloc.h>

#include "sensors/SensorMain.h"

int main(int argc, char** argv) {
    // One malloc arena for all threads: the sensor threads allocate little,
    // and an arena per thread only adds to the resident set.
    mallopt(M_ARENA_MAX, 1);
    return runSensorDaemon(argc, argv);
}
