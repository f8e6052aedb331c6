#include "sensors/NeighbourSensors.h"

// Stand-in until generic sensors are part of the build: the controller treats
// null as "no such sensor".
AbstractSensor* createGenericSensor(const std::string&, int, const std::vector<MetricsMetadata>&,
                                    const std::vector<uint32_t>&, const std::string&,
                                    const std::string&, const std::string&) {
    return nullptr;
}
