// Wide-area caching counters of each file system, keyed by its name.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/QvrKeyedSensor.h"

class SensorVeskQVRFS : public QvrKeyedSensor<VeskQVRFSData> {
public:
    SensorVeskQVRFS() : QvrKeyedSensor(rows(), SensorID::VeskQVRFS, "kavstat qvr fs") {}
    static AbstractSensor* generate() { return new SensorVeskQVRFS(); }

protected:
    bool fillInKeys(uint32_t index, RecordListIterator_t& reply) override {
        KeyChain chain;
        VeskQVRFSData& record = startRecord(index, *reply, chain);
        putMetricKey(record, chain, record.veskFilesystem);
        return true;
    }

private:
    static const std::vector<MetricsMetadata>& rows() {
        static const std::vector<MetricsMetadata> table = qvrMetricRows(
            {metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER)}, "vesk_qvr_fs_", 200);
        return table;
    }
};

static RegisterSensorGenerator<SensorVeskQVRFS> registerSensorVeskQVRFS(SensorID::VeskQVRFS,
                                                                        SensorVeskQVRFS::generate);
