#ifndef KELVO_SENSORS_LINUX_SENSORDISKFREE_H
#define KELVO_SENSORS_LINUX_SENSORDISKFREE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipfix/MetricKey.h"
#include "sensors/AbstractSensor.h"
#include "sensors/RecordArray.h"
#include "sensors/linux/KeyPatternFilter.h"
#include "util/CommandRunner.h"

// One mount point's record, in wire layout (392 bytes); sizes in KiB.
struct diskFree_t {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char mountPoint[256];
    MetricKey metricKey;
    uint64_t capacity;
    uint64_t used;
    uint64_t available;
};
static_assert(sizeof(diskFree_t) == 392, "free-space record is 392 bytes");

// Size, used and available space of every local file system, one record per
// mount point per poll, from the free-space tool's portable listing. The
// filter key "mountPoint" leaves out mount points by name.
class SensorDiskFree : public AbstractSensor {
public:
    static constexpr uint32_t MAX_MOUNT_POINT_LEN = 256;
    static const MetricsMetadata metaData[7];
    static const char* const dfTool;  // "/bin/df"
    static constexpr std::chrono::milliseconds dfTimeLimit{30000};
    // Far more file systems than a node mounts; past it lines are dropped
    // (with a warning) so a runaway tool cannot exhaust memory.
    static constexpr std::size_t MAX_LISTING_LINES = 200000;
    // Longer than any mount point can be: such a line is dropped as unreadable.
    static constexpr std::size_t MAX_LINE_LENGTH = 16384;
    // Records of room kept beyond twice the last poll's count.
    static constexpr std::size_t KEPT_SPARE_RECORDS = 256;

    explicit SensorDiskFree(const std::string& dfPath = dfTool, std::chrono::milliseconds timeLimit = dfTimeLimit);
    ~SensorDiskFree() override;

    static AbstractSensor* generate();

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override { return 0; }
    int32_t shutdown() override { return 0; }

    // Records the storage kept between polls has room for.
    std::size_t recordRoom() const { return data.capacity(); }

private:
    // Reads the listing as it arrives, one line at a time.
    class ListingReader;
    void readLine(std::string_view line);

    dataSet_t dataSet;
    RecordArray<diskFree_t> data{KEPT_SPARE_RECORDS};
    char nodeName[MAX_NODE_NAME_LEN];
    uint32_t nodeID;
    const std::vector<std::string> cmd;
    CommandRunner runner;
    KeyPatternFilter mountFilter;
};

#endif
