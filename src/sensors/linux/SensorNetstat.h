#ifndef KELVO_SENSORS_LINUX_SENSORNETSTAT_H
#define KELVO_SENSORS_LINUX_SENSORNETSTAT_H

#include <cstdint>
#include <string>

#include "sensors/linux/ProcFileSensor.h"

// Connection states and queued bytes of the node's IPv4 TCP sockets, one record per poll.
class SensorNetstat : public ProcFileSensor {
public:
    static const char* const tcpFile;  // "/proc/net/tcp"

    explicit SensorNetstat(const std::string& path = tcpFile);

    static AbstractSensor* generate();

    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // One pass over the file into the record; false when it could not be read.
    bool parseInputFile();
};

#endif
