#ifndef KELVO_SENSORS_SENSORLIST_H
#define KELVO_SENSORS_SENSORLIST_H

#include <string>

class AbstractSensor;
class Logger;
class SensorCtrl;

// Hands a created sensor to the controller. When the controller refuses it,
// the sensor is destroyed; a refusal because its identifier is taken is
// logged as a duplicate entry. True when added.
bool addConfiguredSensor(SensorCtrl& ctrl, AbstractSensor* sensor, Logger& log, const std::string& sensorName,
                         bool generic);

#endif
