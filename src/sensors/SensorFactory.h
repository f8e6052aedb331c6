#ifndef KELVO_SENSORS_SENSORFACTORY_H
#define KELVO_SENSORS_SENSORFACTORY_H

#include <map>
#include <string>
#include <vector>

#include "ipfix/SensorID.h"

class AbstractSensor;

// Returns a new sensor (owned by the caller), or null.
typedef AbstractSensor* (*sensor_generator_t)();

// Sensors by configured name. Filled during static initialisation by the
// RegisterSensorGenerator objects of the sensor files, read-only afterwards.
class SensorFactory {
public:
    // Maps the name to the generator (a second registration replaces the
    // first) and prints "SensorFactory: <name> registered".
    static void registerGenerator(const std::string& sensor, sensor_generator_t generator);

    // The generator registered under the exact name, or null.
    static sensor_generator_t getGenerator(const std::string& sensor);
    // A new sensor from the generator of that name; null when none answers.
    static AbstractSensor* createSensor(const std::string& sensor);
    // Every registered name, in byte order.
    static std::vector<std::string> getRegisteredNames();

private:
    // Created by the first registration; a plain pointer so that it is valid
    // whatever the order of static initialisation.
    static std::map<std::string, sensor_generator_t>* constructors;
};

// A sensor file defines one static object per factory-made class, e.g.
//   static RegisterSensorGenerator<SensorCPU> registerSensorCPU(SensorID::CPU, SensorCPU::generate);
template <class SensorClass>
class RegisterSensorGenerator {
public:
    RegisterSensorGenerator(int sid, sensor_generator_t generator) {
        SensorFactory::registerGenerator(SensorID::sensorNames[static_cast<size_t>(sid)], generator);
    }
};

#endif
