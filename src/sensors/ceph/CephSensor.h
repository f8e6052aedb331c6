#ifndef KELVO_SENSORS_CEPH_CEPHSENSOR_H
#define KELVO_SENSORS_CEPH_CEPHSENSOR_H

#include <cstdint>
#include <vector>

#include "sensors/AbstractSensor.h"
#include "sensors/ceph/CephRecords.h"
#include "sensors/ceph/CephStub.h"

// A Ceph sensor: one poll sends the definition's query word through the
// shared proxy client and makes one record per reply line. Cluster-level:
// the records are keyed by the Ceph cluster name, not by the node.
class CephSensor : public AbstractSensor {
public:
    // clients: where init takes the proxy client from (the process-wide one
    // unless a test gives its own).
    CephSensor(const CephSensorDef& def, SharedClient<CephStub>& clients = CephStub::shared());
    ~CephSensor() override;

    int32_t init() override;
    const dataSet_t* getMetricData() override;
    int32_t getStatus() const override;
    int32_t shutdown() override;

private:
    CephSensor(const CephSensorDef& def, SharedClient<CephStub>& clients, const MetricTables& tables);

    const CephSensorDef& def;
    SharedClient<CephStub>& clients;
    CephStub* cephStub = nullptr;
    dataSet_t metricDataSet;
    RecordArray<uint8_t> metricData;  // the records of the last poll
};

// The definitions of the two Ceph sensors (SensorCephCluster.cpp, SensorCephPool.cpp).
const CephSensorDef& cephClusterDef();
const CephSensorDef& cephPoolDef();

#endif
