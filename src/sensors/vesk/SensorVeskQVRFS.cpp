// Wide-area caching counters of each file system, keyed by its name.
#include <cstring>

#include "sensors/KeyChain.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/QvrRecords.h"
#include "sensors/vesk/RecordArray.h"

class SensorVeskQVRFS : public SensorVeskQVRBase {
public:
    SensorVeskQVRFS() : SensorVeskQVRBase(rows(), {static_cast<uint32_t>(rows().size())}, SensorID::VeskQVRFS,
                                          "kavstat qvr fs", sizeof(VeskQVRFSData)) {}
    static AbstractSensor* generate() { return new SensorVeskQVRFS(); }

protected:
    void* allocateQVRMetricData(uint32_t count) override { return records.prepare(count); }
    void freeQVRMetricData() override { records.release(); }
    void startNewRecordSet() override { claims.clear(); }
    bool fillInKeys(uint32_t index, RecordListIterator_t& reply) override {
        VeskQVRFSData& record = records.data()[index];
        putName(record.nodeName, std::string_view(nodeName, strnlen(nodeName, MAX_NODE_NAME_LEN)));
        putName(record.sensorName, getName());
        KeyChain chain;
        // An empty or missing name still reads as a name; its hash stays as it was.
        if (const char* fs = reply->getStrMain("_fs_", logger())) {
            putName(record.veskFilesystem, fs);
            chain.add(record.veskFilesystem, sizeof record.veskFilesystem);
        }
        if (record.veskFilesystem[0] == '\0') putName(record.veskFilesystem, "unknown");
        const uint32_t id = claims.claim(chain.value(), [&] {
            logger().logError("Hash collision in sensor %s while computing metric key for: %s", getName().c_str(),
                              record.veskFilesystem);
        });
        record.metricKey = makeMetricKey(nodeID, id, SensorID::VeskQVRFS);
        return true;
    }
    VeskQVRDataSet* getQVRMetricPtr(uint32_t index) override { return &records.data()[index].qvrDataSet; }

private:
    static const std::vector<MetricsMetadata>& rows() {
        static const std::vector<MetricsMetadata> table = qvrMetricRows(
            {metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER)}, "vesk_qvr_fs_", 200);
        return table;
    }

    RecordArray<VeskQVRFSData> records;
    ClusterIdClaims claims;
};

static RegisterSensorGenerator<SensorVeskQVRFS> registerSensorVeskQVRFS(SensorID::VeskQVRFS,
                                                                        SensorVeskQVRFS::generate);
