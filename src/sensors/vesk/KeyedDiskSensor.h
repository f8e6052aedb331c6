#ifndef KELVO_SENSORS_VESK_KEYEDDISKSENSOR_H
#define KELVO_SENSORS_VESK_KEYEDDISKSENSOR_H

// A per-disk sensor whose record is a keyed layout ending in the sixteen
// per-disk values: owns the record array and the poll's cluster ids; the
// subclass writes the keys.

#include <string>

#include "sensors/ClusterKeySet.h"
#include "sensors/vesk/KeyedLayout.h"
#include "sensors/vesk/RecordArray.h"
#include "sensors/vesk/SensorVeskDiskBase.h"

class KeyedDiskSensor : public SensorVeskDiskBase {
protected:
    KeyedDiskSensor(SensorID::SensorID sid, const char* request, const KeyedLayout& layout)
        : SensorVeskDiskBase(metricRows(layout), {metricRowCount(layout)},
                             sid, request, recordSize(layout)),
          layout(layout) {}

    void* allocateDiskMetricData(uint32_t count) override { return records.prepare(count * recordSize(layout)); }
    void freeDiskMetricData() override { records.release(); }
    void startNewRecordSet() override { claims.clear(); }
    VeskPerDiskData* getDiskMetricPtr(uint32_t index) override {
        return reinterpret_cast<VeskPerDiskData*>(recordAt(index) + valuesOffset(layout));
    }

    // Record index with its node and sensor names written.
    unsigned char* startRecord(uint32_t index) {
        unsigned char* record = recordAt(index);
        fillNameHead(record, nodeName, getName());
        return record;
    }
    // The cluster id for chain, raised past the ids of this poll; each raise
    // logs the collision with keys (the key fields' texts).
    void putClusterID(unsigned char* record, const KeyChain& chain, const std::string& keys) {
        const uint32_t id = claims.claim(chain.value(), [&] {
            logger().logError("Hash collision in sensor %s while computing metric key for: %s", getName().c_str(),
                              keys.c_str());
        });
        putMetricKey(layout, record, makeMetricKey(nodeID, id, sensorID));
    }
    char* keyField(unsigned char* record, std::size_t key) {
        return reinterpret_cast<char*>(record + keyOffset(layout, key));
    }

    const KeyedLayout layout;

private:
    unsigned char* recordAt(uint32_t index) {
        return records.data() + static_cast<std::size_t>(index) * recordSize(layout);
    }

    RecordArray<unsigned char> records;
    ClusterKeySet claims;
};

#endif
