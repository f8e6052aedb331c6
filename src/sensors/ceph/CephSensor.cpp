/*
 * Turns one proxy query per poll into a data set of fixed-size records. init takes a client from
 * the shared holder, and until it succeeds a poll sends no query. getMetricData sends the query
 * word, parses the reply and fills metricData, to which metricDataSet points until the next poll
 * or shutdown. The client goes back to the holder in shutdown or the destructor.
 */
#include "sensors/ceph/CephSensor.h"

#include <string>

#include "util/Logger.h"
#include "util/PollStop.h"

CephSensor::CephSensor(const CephSensorDef& sensorDef, SharedClient<CephStub>& clientState)
    : CephSensor(sensorDef, clientState, cephMetricTables(sensorDef.layout)) {}

// def is kept as a reference, so the definition has to outlive the sensor.
CephSensor::CephSensor(const CephSensorDef& sensorDef, SharedClient<CephStub>& clientState,
                       const MetricTables& tables)
    : AbstractSensor(sensorDef.id, tables.rows.data(), static_cast<uint32_t>(tables.rows.size()),
                     tables.setSizes.data(), static_cast<uint32_t>(tables.setSizes.size()), 1000000),
      def(sensorDef),
      clients(clientState),
      metricDataSet{0, recordSize(sensorDef.layout), nullptr} {}

CephSensor::~CephSensor() {
    if (cephStub != nullptr) clients.release(cephStub);
}

int32_t CephSensor::init() {
    if (cephStub == nullptr) cephStub = clients.acquire();
    return cephStub != nullptr ? 0 : -1;
}

const dataSet_t* CephSensor::getMetricData() {
    sourceOK = true;
    if (cephStub != nullptr) {
        const std::string reply = cephStub->executeQuery(def.request);
        // Not asked because the daemon is stopping: no sample, no line.
        if (PollStop::wasCut()) return &metricDataSet;
        const CephLines lines = parseCephReply(reply);
        const std::size_t records = fillCephRecords(def, getName(), lines, metricData);
        metricDataSet.data = metricData.data();  // the array may have moved
        if (records == 0) {
            sourceOK = false;
            // Logged on the first poll without records after a good one; sourcePrevOK keeps a
            // lasting outage from repeating the line.
            if (sourcePrevOK) log->logError("No results received from ceph-cluster, no metrics to report.");
            metricDataSet.numSets = 0;
        } else {
            metricDataSet.numSets = static_cast<uint32_t>(records);
        }
    }
    sourcePrevOK = sourceOK;
    return &metricDataSet;
}

int32_t CephSensor::getStatus() const { return cephStub != nullptr ? 0 : -1; }

int32_t CephSensor::shutdown() {
    if (cephStub != nullptr) clients.release(cephStub);
    metricData.release();
    // The array was just released, so the pointer is dropped too; the record length stays for a
    // later init.
    metricDataSet = {0, metricDataSet.setLength, nullptr};
    return 0;
}
