// quorind: the node agent that polls the configured sensors and exports
// their samples to the collectors.
#include "sensors/SensorMain.h"

int main(int argc, char** argv) { return runSensorDaemon(argc, argv); }
