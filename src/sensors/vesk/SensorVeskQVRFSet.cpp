// Wide-area caching counters of each fileset, keyed by file system and fileset.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/QvrKeyedSensor.h"

class SensorVeskQVRFSet : public QvrKeyedSensor<VeskQVRFSETData> {
public:
    SensorVeskQVRFSet() : QvrKeyedSensor(rows(), SensorID::VeskQVRFSET, "kavstat qvr fset") {}
    static AbstractSensor* generate() { return new SensorVeskQVRFSet(); }

protected:
    bool fillInKeys(uint32_t index, RecordListIterator_t& reply) override {
        KeyChain chain;
        VeskQVRFSETData& record = startRecord(index, *reply, chain);
        putKeyString(*reply, "_fset_", record.veskFileSet, chain);
        putMetricKey(record, chain, std::string(record.veskFilesystem) + " " + record.veskFileSet);
        return true;
    }

private:
    static const std::vector<MetricsMetadata>& rows() {
        static const std::vector<MetricsMetadata> table =
            qvrMetricRows({metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
                           metricRow("vesk_fset_name", 13007, DT_STRING, 64, SEMTYPE_IDENTIFIER)},
                          "vesk_qvr_fset_", 400);
        return table;
    }
};

static RegisterSensorGenerator<SensorVeskQVRFSet> registerSensorVeskQVRFSet(SensorID::VeskQVRFSET,
                                                                            SensorVeskQVRFSet::generate);
