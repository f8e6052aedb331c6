#ifndef KELVO_SENSORS_LINUX_SENSORINFINIBAND_H
#define KELVO_SENSORS_LINUX_SENSORINFINIBAND_H

#include <chrono>
#include <cstdint>
#include <string>

#include "sensors/AbstractSensor.h"
#include "sensors/RecordArray.h"
#include "sensors/linux/IBStatusParser.h"
#include "util/CommandRunner.h"

// Sixteen counters of every active InfiniBand port, one record per port per
// poll. The status tool, run at init and at every poll, tells which ports are
// active; the counters come from the kernel's per-port counter files.
class SensorInfiniband : public AbstractSensor {
public:
    static const char* const ibstatusTool;  // "/usr/sbin/ibstatus"
    static const char* const sysfsRoot;     // "/sys/class/infiniband"
    static constexpr std::chrono::milliseconds toolTimeLimit{30000};

    explicit SensorInfiniband(const std::string& ibstatusPath = ibstatusTool,
                              const std::string& sysfsRootPath = sysfsRoot,
                              std::chrono::milliseconds timeLimit = toolTimeLimit);
    ~SensorInfiniband() override;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override { return ibMap.empty() ? -1 : 0; }
    int32_t shutdown() override { return 0; }

private:
    // Runs the status tool and rebuilds ibMap; true when it named a device.
    bool populateIBDevMap();
    // Reads one counter file of a port into the 8-byte field, big-endian;
    // false when the file is missing or does not start with a number.
    bool getIBCounter(const std::string& ibDev, uint32_t port, const char* dir, const std::string& file,
                      unsigned char* field) const;

    dataSet_t ibMetricDataSet;
    RecordArray<unsigned char> records;  // storage kept from poll to poll
    IBStatus::PortMap ibMap;
    char nodeName[MAX_NODE_NAME_LEN];
    uint32_t nodeID;
    const std::string ibstatusPath;
    const std::string sysfsRootPath;
    CommandRunner runner;
};

#endif
