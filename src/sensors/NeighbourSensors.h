#ifndef KELVO_SENSORS_NEIGHBOURSENSORS_H
#define KELVO_SENSORS_NEIGHBOURSENSORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricsMetadata.h"

class AbstractSensor;

// Creation of the sensors that the controller makes itself rather than
// through the factory: the generic sensor and the synthetic top-process
// sensor of blaster mode. Each returns a new sensor owned by the caller, or
// null when this build has no such sensor.

// Generic sensor: configured name, identifier, metric table (host order),
// row counts per virtual sensor, proxy command, proxy arguments, sub-command.
// Default poll period 1 s; getName returns the configured name.
AbstractSensor* createGenericSensor(const std::string& name, int sensorID,
                                    const std::vector<MetricsMetadata>& metrics,
                                    const std::vector<uint32_t>& perVirtSensorSizes,
                                    const std::string& proxyCmd,
                                    const std::string& proxyArgs,
                                    const std::string& subCmd);

// Synthetic top-process sensor of blaster mode (identifier Blaster).
AbstractSensor* createBlasterTopProcSensor();

#endif
