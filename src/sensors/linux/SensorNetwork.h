#ifndef KELVO_SENSORS_LINUX_SENSORNETWORK_H
#define KELVO_SENSORS_LINUX_SENSORNETWORK_H

#include <cstdint>
#include <string>

#include "sensors/RecordArray.h"
#include "sensors/linux/KeyPatternFilter.h"
#include "sensors/linux/NetDevParser.h"
#include "sensors/linux/ProcFileSensor.h"

// Receive and transmit totals of every network interface, one record per
// interface per poll, from the kernel's interface table. The filter key
// "netdev_name" leaves out interfaces by name.
class SensorNetwork : public ProcFileSensor {
public:
    static const char* const netFile;  // "/proc/net/dev"

    explicit SensorNetwork(const std::string& netFilePath = netFile);

    static AbstractSensor* generate();

    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;

private:
    // Reads the table into records; false when unreadable or its layout is
    // not the expected one.
    bool parseInputFile();
    void addRecord(const NetDev::Interface& ifc);

    dataSet_t netMetricDataSet;
    RecordArray<unsigned char> records;  // storage kept from poll to poll
    KeyPatternFilter netFilter;
};

#endif
