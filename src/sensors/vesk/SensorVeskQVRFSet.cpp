// Wide-area caching counters of each fileset, keyed by file system and fileset.
#include <cstring>

#include "sensors/KeyChain.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/QvrRecords.h"
#include "sensors/vesk/RecordArray.h"

class SensorVeskQVRFSet : public SensorVeskQVRBase {
public:
    SensorVeskQVRFSet() : SensorVeskQVRBase(rows(), {static_cast<uint32_t>(rows().size())}, SensorID::VeskQVRFSET,
                                            "kavstat qvr fset", sizeof(VeskQVRFSETData)) {}
    static AbstractSensor* generate() { return new SensorVeskQVRFSet(); }

protected:
    void* allocateQVRMetricData(uint32_t count) override { return records.prepare(count); }
    void freeQVRMetricData() override { records.release(); }
    void startNewRecordSet() override { claims.clear(); }
    bool fillInKeys(uint32_t index, RecordListIterator_t& reply) override {
        VeskQVRFSETData& record = records.data()[index];
        putName(record.nodeName, std::string_view(nodeName, strnlen(nodeName, MAX_NODE_NAME_LEN)));
        putName(record.sensorName, getName());
        // A missing name is left out of the chain; an empty or missing one reads "unknown".
        KeyChain chain;
        if (const char* fs = reply->getStrMain("_fs_", logger())) {
            putName(record.veskFilesystem, fs);
            chain.add(record.veskFilesystem, sizeof record.veskFilesystem);
        } else {
            chain.skip();
        }
        if (record.veskFilesystem[0] == '\0') putName(record.veskFilesystem, "unknown");
        if (const char* fset = reply->getStrMain("_fset_", logger())) {
            putName(record.veskFileSet, fset);
            chain.add(record.veskFileSet, sizeof record.veskFileSet);
        }
        if (record.veskFileSet[0] == '\0') putName(record.veskFileSet, "unknown");
        const uint32_t id = claims.claim(chain.value(), [&] {
            logger().logError("Hash collision in sensor %s while computing metric key for: %s %s", getName().c_str(),
                              record.veskFilesystem, record.veskFileSet);
        });
        record.metricKey = makeMetricKey(nodeID, id, SensorID::VeskQVRFSET);
        return true;
    }
    VeskQVRDataSet* getQVRMetricPtr(uint32_t index) override { return &records.data()[index].qvrDataSet; }

private:
    static const std::vector<MetricsMetadata>& rows() {
        static const std::vector<MetricsMetadata> table =
            qvrMetricRows({metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
                           metricRow("vesk_fset_name", 13007, DT_STRING, 64, SEMTYPE_IDENTIFIER)},
                          "vesk_qvr_fset_", 400);
        return table;
    }

    RecordArray<VeskQVRFSETData> records;
    ClusterIdClaims claims;
};

static RegisterSensorGenerator<SensorVeskQVRFSet> registerSensorVeskQVRFSet(SensorID::VeskQVRFSET,
                                                                            SensorVeskQVRFSet::generate);
