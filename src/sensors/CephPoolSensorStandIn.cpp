#include "sensors/NeighbourSensors.h"

// Stand-in until the Ceph sensors are part of the build.
AbstractSensor* createCephPoolSensor() { return nullptr; }
