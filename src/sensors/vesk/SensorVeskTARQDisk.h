#ifndef KELVO_SENSORS_VESK_SENSORVESKTARQDISK_H
#define KELVO_SENSORS_VESK_SENSORVESKTARQDISK_H

// I/O of the node's shared disks, and the same poll summed per file system
// and per (pool, file system) through the repository's disk list. Disks the
// list does not hold are reported but left out of the sums.

#include <map>
#include <memory>
#include <string>

#include "ipfix/MetricKey.h"
#include "sensors/ClusterKeySet.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"
#include "sensors/vesk/RecordArray.h"
#include "sensors/vesk/TarqInfo.h"

struct VeskTARQDiskData {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char veskDiskName[64];
    MetricKey metricKey;
    VeskPerDiskData perDiskData;
};
// The four sums, big-endian.
struct VeskDiskSums {
    uint64_t readOps;
    uint64_t bytesRead;
    uint64_t writeOps;
    uint64_t bytesWritten;
};
struct VeskPerFSDiskData {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char veskFSName[64];
    MetricKey metricKey;
    VeskDiskSums sums;
};
struct VeskPerPoolDiskData {
    char nodeName[MAX_NODE_NAME_LEN];
    char sensorName[MAX_SENSOR_NAME_LEN];
    char veskFSName[64];
    char veskPoolName[64];
    MetricKey metricKey;
    VeskDiskSums sums;
};
static_assert(sizeof(VeskTARQDiskData) == 304, "shared-disk record");
static_assert(sizeof(VeskPerFSDiskData) == 208, "file-system sum record");
static_assert(sizeof(VeskPerPoolDiskData) == 272, "pool sum record");

class SensorVeskTARQDisk : public KeyedCounterSensor {
public:
    // Sums in host order.
    struct AggregatedMetrics {
        uint64_t readOps = 0;
        uint64_t bytesRead = 0;
        uint64_t writeOps = 0;
        uint64_t bytesWritten = 0;
    };

    SensorVeskTARQDisk();
    static AbstractSensor* generate() { return new SensorVeskTARQDisk(); }

    // Three sets: the disks, the file-system sums, the pool sums; never null.
    const dataSet_t* getMetricData() override;
    int32_t shutdown() override;

    // Replaces the disk list (tests); only before the first poll.
    void setTarqInfo(std::unique_ptr<TarqInfo> replacement) { tarqInfo = std::move(replacement); }

protected:
    KeyVerdict fillKeys(const KavstatRecord& reply, unsigned char* record) override;
    void fillExtraValues(const KavstatRecord& reply, unsigned char* record) override {
        perDisk.fill(reply, record, getRequest(), logger());
    }

private:
    void sumDisks(const VeskTARQDiskData* disks, uint32_t count);
    void fillInFSKeys(uint32_t index, const std::string& fs);
    void fillInPoolKeys(uint32_t index, const TarqInfo::poolFS_t& poolFS);
    uint32_t claimID(uint32_t hash, const char* what, const char* name);

    PerDiskBlock perDisk;
    RecordArray<VeskPerFSDiskData> fsSums;
    RecordArray<VeskPerPoolDiskData> poolSums;
    std::map<std::string, AggregatedMetrics> perFSMap;
    std::map<TarqInfo::poolFS_t, AggregatedMetrics> perPoolMap;
    dataSet_t allMetricsDataSets[3];
    std::unique_ptr<TarqInfo> tarqInfo;
};

#endif
