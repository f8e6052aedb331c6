#include "sensors/NeighbourSensors.h"

// Stand-in until the synthetic sensors are part of the build.
AbstractSensor* createBlasterTopProcSensor() { return nullptr; }
