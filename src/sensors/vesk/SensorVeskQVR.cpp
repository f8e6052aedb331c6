// Wide-area caching totals of the node: one record.
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/QvrRecords.h"
#include "sensors/vesk/RecordArray.h"

class SensorVeskQVR : public SensorVeskQVRBase {
public:
    SensorVeskQVR() : SensorVeskQVRBase(rows(), {static_cast<uint32_t>(rows().size())}, SensorID::VeskQVR,
                                        "kavstat qvr", sizeof(VeskQVRData)) {}
    static AbstractSensor* generate() { return new SensorVeskQVR(); }

    // The node has one record: a reply of several records leaves the last
    // one's values in it, and the set never claims more than that record.
    const dataSet_t* getMetricData() override {
        auto* set = const_cast<dataSet_t*>(SensorVeskQVRBase::getMetricData());
        if (set->numSets > 1) set->numSets = 1;
        return set;
    }

protected:
    // The base clears count records' worth of bytes, so room for count is
    // held although only the first is ever written.
    void* allocateQVRMetricData(uint32_t count) override { return records.prepare(count); }
    void freeQVRMetricData() override { records.release(); }
    void startNewRecordSet() override {}
    bool fillInKeys(uint32_t, RecordListIterator_t&) override {
        VeskQVRData& record = *records.data();
        putName(record.nodeName, nodeNameText(nodeName));
        putName(record.sensorName, getName());
        record.metricKey = makeMetricKey(nodeID, 0, SensorID::VeskQVR);
        return true;
    }
    VeskQVRDataSet* getQVRMetricPtr(uint32_t) override { return &records.data()->qvrDataSet; }

private:
    static const std::vector<MetricsMetadata>& rows() {
        static const std::vector<MetricsMetadata> table = qvrMetricRows({}, "vesk_qvr_", 0);
        return table;
    }

    RecordArray<VeskQVRData> records;
};

static RegisterSensorGenerator<SensorVeskQVR> registerSensorVeskQVR(SensorID::VeskQVR, SensorVeskQVR::generate);
