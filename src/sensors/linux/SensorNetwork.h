#ifndef KELVO_SENSORS_LINUX_SENSORNETWORK_H
#define KELVO_SENSORS_LINUX_SENSORNETWORK_H

#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/AbstractSensor.h"
#include "sensors/linux/KeyPatternFilter.h"
#include "sensors/linux/NetDevParser.h"
#include "sensors/linux/ProcFileReader.h"

// One interface's record, in wire layout (272 bytes): counters big-endian,
// the key in host byte order.
struct NetworkSensorData {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char deviceName[32];
    MetricKey metricKey;
    uint64_t bytes_r, packets_r, errors_r, drops_r, fifo_r, frames_r, compressed_r, multicast_r;
    uint64_t bytes_s, packets_s, errors_s, drops_s, fifo_s, collisions, carrier, compressed_s;
};
static_assert(sizeof(NetworkSensorData) == 272, "network record is 272 bytes");

// Receive and transmit totals of every network interface, one record per
// interface per poll, from the kernel's interface table. The filter key
// "netdev_name" leaves out interfaces by name.
class SensorNetwork : public AbstractSensor {
public:
    static const char* const netFile;  // "/proc/net/dev"

    explicit SensorNetwork(const std::string& netFilePath = netFile);
    ~SensorNetwork() override;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;
    int32_t shutdown() override;

private:
    // Reads the table into netMetricData; false when unreadable or its
    // layout is not the expected one. count receives the record count.
    bool parseInputFile(uint32_t& count);
    void addRecord(const NetDev::Interface& ifc);

    dataSet_t netMetricDataSet;
    std::vector<NetworkSensorData> netMetricData;
    ProcFileReader procNetFile;
    char nodeName[MAX_NODE_NAME_LEN];
    uint32_t nodeID;
    KeyPatternFilter netFilter;
};

#endif
