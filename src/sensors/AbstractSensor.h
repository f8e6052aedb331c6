#ifndef KELVO_SENSORS_ABSTRACTSENSOR_H
#define KELVO_SENSORS_ABSTRACTSENSOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipfix/MetricsMetadata.h"
#include "ipfix/SensorID.h"

class Logger;
namespace Cfg {
class Configuration;
}

// The key of the local cluster name in the cluster configuration file
// (veskPaths().clusterCfgFile).
extern const char* const CLUSTER_CFG_NAME_KEY;  // "clusterName"

// Base class of every sensor. Holds identity, poll period, metric table,
// the templates derived from it and the helpers every sensor uses to fill
// its records. Built on the main thread; init, getMetricData, getStatus and
// shutdown run on the sensor's own thread only.
class AbstractSensor {
public:
    // metaDef: totMetaDefSize rows in host order, grouped by virtual sensor;
    // perSensorSizes: virtSensors row counts. A table whose counts do not add
    // up, or an identifier outside the name table, is logged and the sensor
    // is marked invalid (isValid); its data sets never point past the table.
    AbstractSensor(SensorID::SensorID sid, const metaMetricsData_t* metaDef,
                   uint32_t totMetaDefSize, const uint32_t* perSensorSizes,
                   uint32_t virtSensors, uint64_t pollPeriod);
    virtual ~AbstractSensor();

    AbstractSensor(const AbstractSensor&) = delete;
    AbstractSensor& operator=(const AbstractSensor&) = delete;

    // Prepares the source; 0 = ready.
    virtual int32_t init() = 0;
    // The identifier's entry of the name table (generic sensors: configured name).
    virtual const std::string& getName() const;
    // One template field per table row, in table order.
    virtual const std::vector<FieldSpecifier>* getMetricDataDef() const;
    // One poll: numVirtSensors data sets owned by the sensor, valid until the
    // next call; null = the poll failed.
    virtual const dataSet_t* getMetricData() = 0;
    // Current error code; 0 = no error.
    virtual int32_t getStatus() const = 0;
    // Releases the sources when the daemon stops.
    virtual int32_t shutdown() = 0;

    SensorID::SensorID getSensorID() const { return sensorID; }
    uint32_t getNumVirtualSensors() const { return numVirtSensors; }
    bool isValid() const { return valid; }

    // Microseconds; 0 = not polled. Written on the main thread, read elsewhere.
    void setPollPeriod(uint64_t pp) { periodInMicroSecs.store(pp); }
    uint64_t getPollPeriod() const { return periodInMicroSecs.load(); }

    // Row count of one virtual sensor; 0 for an index past the last one.
    uint32_t getNumFields(uint32_t virtSensor) const;
    // The metadata template (five fields, the same in every sensor).
    const std::vector<FieldSpecifier>* getMetaDataDef() const { return &metaDataDef; }
    // The first of numVirtSensors metadata data sets (48-byte records, network order).
    const dataSet_t* getMetaData() const { return metaDataSet.data(); }

    void setFilter(std::string f);
    std::string getFilter() const { return filter; }

    // Set while the sensor's poll waits for a proxy another sensor's poll
    // holds, and kept when the turn came after the stop began: such a poll
    // has sent nothing (PollStop::takeTurn). The sensor's thread reports to
    // it, the controller reads it.
    std::atomic<bool>& turnWaitFlag() { return waitsForTurn; }
    bool pollWaitsForTurn() const { return waitsForTurn.load(); }

    // Poll-timer id in the controller's timer list; controller thread only.
    uint64_t getTimerID() const { return timerID; }
    void setTimerID(uint64_t id) { timerID = id; }

    // Replaces the sensor's logger; lets a test watch what a sensor logs. A
    // null logger keeps the one the sensor has.
    void setLogger(std::unique_ptr<Logger> newLog);
    Logger* getLogger() const { return log.get(); }

    // Path of the cluster configuration file read by getLocalClusterName.
    void setClusterCfgFile(const std::string& path) { clusterCfgFile = path; }
    const std::string& getClusterCfgFile() const { return clusterCfgFile; }

    // strncpy of at most n bytes (zero-filling the rest), then a NUL in the
    // last byte: an n-byte field keeps at most n-1 characters. n 0 writes nothing.
    static char* safeStrncpy(char* dest, const char* src, size_t n);

    // Fills the len-byte buffer with the node name (the configured "hostname",
    // else the system host name) and returns the FNV-1a hash of all len bytes.
    static uint32_t getNodeID(char* hostname, uint32_t len);

    // The daemon's configuration that getNodeID reads; null = none.
    static void setDaemonConfig(const Cfg::Configuration* cfg) { daemonConfig.store(cfg); }
    static const Cfg::Configuration* getDaemonConfig() { return daemonConfig.load(); }

    // Source of the system host name (gethostname by default).
    typedef int (*hostname_fn_t)(char* name, size_t len);
    static void setHostNameSource(hostname_fn_t fn);

    // The local file-system cluster name; name is in and out. True when name
    // was already set or has been read from the cluster configuration file;
    // else sourceOK is cleared and the failure logged once per outage.
    bool getLocalClusterName(std::string& name);

    // Whether the file-system sensors also report remote file systems.
    static std::atomic<bool> monRemoteFs;

protected:

    std::atomic<uint64_t> periodInMicroSecs;
    SensorID::SensorID sensorID;
    uint32_t numVirtSensors;
    uint64_t timerID;
    const std::vector<FieldSpecifier> metaDataDef;
    std::vector<MetricsMetadata> metaData;  // network byte order: the records as sent
    std::vector<uint32_t> perVirtSensorMetaDefSize;
    std::vector<FieldSpecifier> metricsDef;
    std::vector<dataSet_t> metaDataSet;
    std::string filter;
    std::unique_ptr<Logger> log;
    bool firstRun;
    bool sourceOK;
    bool sourcePrevOK;

private:
    std::string clusterCfgFile;
    bool valid;
    std::atomic<bool> waitsForTurn{false};

    static std::atomic<const Cfg::Configuration*> daemonConfig;
    static std::atomic<hostname_fn_t> hostNameSource;
};

#endif
