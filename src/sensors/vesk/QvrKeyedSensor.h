#ifndef KELVO_SENSORS_VESK_QVRKEYEDSENSOR_H
#define KELVO_SENSORS_VESK_QVRKEYEDSENSOR_H

// A caching sensor with one record per file system (and fileset): owns the
// record array and the poll's cluster ids; the subclass writes further keys.

#include <cstring>
#include <string>

#include "sensors/ClusterKeySet.h"
#include "sensors/RecordWriter.h"
#include "sensors/vesk/QvrRecords.h"
#include "sensors/vesk/RecordArray.h"

template <class Record>
class QvrKeyedSensor : public SensorVeskQVRBase {
protected:
    QvrKeyedSensor(const std::vector<MetricsMetadata>& rows, SensorID::SensorID sid, const char* request)
        : SensorVeskQVRBase(rows, {static_cast<uint32_t>(rows.size())}, sid, request, sizeof(Record)) {}

    void* allocateQVRMetricData(uint32_t count) override { return records.prepare(count); }
    void freeQVRMetricData() override { records.release(); }
    void startNewRecordSet() override { claims.clear(); }
    VeskQVRDataSet* getQVRMetricPtr(uint32_t index) override { return &records.data()[index].qvrDataSet; }

    // Record index with its names and file system written; a missing file
    // system is left out of chain, and an empty or missing one reads "unknown".
    Record& startRecord(uint32_t index, const KavstatRecord& reply, KeyChain& chain) {
        Record& record = records.data()[index];
        putName(record.nodeName, nodeNameText(nodeName));
        putName(record.sensorName, getName());
        putKeyString(reply, "_fs_", record.veskFilesystem, chain);
        return record;
    }
    // Copies the reply's key into field and chains it (see startRecord).
    template <std::size_t Width>
    void putKeyString(const KavstatRecord& reply, const char* key, char (&field)[Width], KeyChain& chain) {
        if (const char* text = reply.getStrMain(key, logger())) {
            putName(field, text);
            chain.add(field, Width);
        } else {
            chain.skip();
        }
        if (field[0] == '\0') putName(field, "unknown");
    }
    // The metric key for chain, raised past this poll's ids; each raise logs keys.
    void putMetricKey(Record& record, const KeyChain& chain, const std::string& keys) {
        const uint32_t id = claims.claim(chain.value(), [&] {
            logger().logError("Hash collision in sensor %s while computing metric key for: %s", getName().c_str(),
                              keys.c_str());
        });
        record.metricKey = makeMetricKey(nodeID, id, sensorID);
    }

private:
    RecordArray<Record> records;
    ClusterKeySet claims;
};

#endif
