/*
 * Keeps one process-wide map from sensor name to generator function, which registration fills and
 * lookup, creation and listing read. They share a pointer that stays null until the first
 * registration, so each reader tests it before use.
 */
#include "sensors/SensorFactory.h"

#include <cstdio>

std::map<std::string, sensor_generator_t>* SensorFactory::constructors = nullptr;

void SensorFactory::registerGenerator(const std::string& sensor, sensor_generator_t generator) {
    // The pointer has a constant initialiser, so it is already null before any static constructor
    // runs; whichever registration comes first makes the map.
    if (constructors == nullptr) constructors = new std::map<std::string, sensor_generator_t>();
    (*constructors)[sensor] = generator;
    // stdio rather than iostreams: this runs during static initialisation.
    printf("SensorFactory: %s registered\n", sensor.c_str());
    fflush(stdout);
}

sensor_generator_t SensorFactory::getGenerator(const std::string& sensor) {
    if (constructors == nullptr) return nullptr;
    auto it = constructors->find(sensor);
    return it != constructors->end() ? it->second : nullptr;
}

AbstractSensor* SensorFactory::createSensor(const std::string& sensor) {
    sensor_generator_t generator = getGenerator(sensor);
    return generator != nullptr ? generator() : nullptr;
}

std::vector<std::string> SensorFactory::getRegisteredNames() {
    std::vector<std::string> names;
    if (constructors == nullptr) return names;
    for (const auto& entry : *constructors) names.push_back(entry.first);
    return names;
}
