#ifndef KELVO_SENSORS_VESK_SENSORVESKTARQDISK_H
#define KELVO_SENSORS_VESK_SENSORVESKTARQDISK_H

// I/O of the node's shared disks, and the same poll summed per file system
// and per (pool, file system) through the repository's disk list. Disks the
// list does not hold are reported but left out of the sums.

#include <memory>
#include <string_view>

#include "sensors/RecordArray.h"
#include "sensors/vesk/KeyedCounterSensor.h"
#include "sensors/vesk/PerDiskValues.h"
#include "sensors/vesk/TarqInfo.h"

class SensorVeskTARQDisk : public KeyedCounterSensor {
public:
    SensorVeskTARQDisk();
    static AbstractSensor* generate() { return new SensorVeskTARQDisk(); }

    int32_t shutdown() override;

    // Replaces the disk list (tests); only before the first poll.
    void setTarqInfo(std::unique_ptr<TarqInfo> replacement) { tarqInfo = std::move(replacement); }

protected:
    // Three sets: the disks, the file-system sums, the pool sums; never null.
    const dataSet_t* pollSets() override;
    KeyVerdict fillKeys(const KavstatRecord& reply, unsigned char* record) override;
    void fillExtraValues(const KavstatRecord& reply, unsigned char* record) override {
        perDisk.fill(reply, record, getRequest(), logger());
    }

private:
    void sumDisks(const unsigned char* disks, uint32_t count);
    uint32_t claimID(uint32_t hash, const char* what, std::string_view name);

    PerDiskBlock perDisk;
    RecordArray<unsigned char> fsSums;
    RecordArray<unsigned char> poolSums;
    dataSet_t allMetricsDataSets[3];
    std::unique_ptr<TarqInfo> tarqInfo;
};

#endif
