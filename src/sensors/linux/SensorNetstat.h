#ifndef KELVO_SENSORS_LINUX_SENSORNETSTAT_H
#define KELVO_SENSORS_LINUX_SENSORNETSTAT_H

#include <cstdint>
#include <string>

#include "ipfix/MetricKey.h"
#include "sensors/linux/ProcFileSensor.h"

// The TCP connection record as sent: values big-endian, the key in host byte order.
struct NetstatSensorData_t {
    char nodeName[64];
    char sensorName[36];
    MetricKey metricKey;
    uint32_t connEstablished;
    uint32_t connTimeWait;
    uint32_t connCloseWait;
    uint32_t connListen;
    uint32_t numLocalConn;   // local established connections, each counted once
    uint32_t numRemoteConn;
    uint64_t totalLocalTxBytes;  // bytes queued on local established sockets
    uint64_t totalLocalRvBytes;
    uint64_t totalRemoteTxBytes;  // and on remote ones
    uint64_t totalRemoteRvBytes;
};
static_assert(sizeof(NetstatSensorData_t) == 168, "netstat record is 168 bytes");

// Connection states and queued bytes of the node's IPv4 TCP sockets, one record per poll.
class SensorNetstat : public ProcFileSensor {
public:
    static const char* const tcpFile;  // "/proc/net/tcp"

    explicit SensorNetstat(const std::string& path = tcpFile);
    ~SensorNetstat() override = default;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // One pass over the file into the record; false when it could not be read.
    bool parseInputFile();

    dataSet_t netstatMetricDataSet;
    NetstatSensorData_t netstatMetricData;
};

#endif
