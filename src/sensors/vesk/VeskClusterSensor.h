#ifndef KELVO_SENSORS_VESK_VESKCLUSTERSENSOR_H
#define KELVO_SENSORS_VESK_VESKCLUSTERSENSOR_H

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sensors/AbstractSensor.h"
#include "sensors/RecordLayout.h"
#include "sensors/SourceLadder.h"
#include "sensors/VeskCapParser.h"
#include "sensors/vesk/KavDFHandle.h"

// Base of the cluster-level file-system sensors (capacity, fileset, pool,
// quota): the disk-free proxy client and the discovery of the file systems to
// poll, shared so that all four find, refresh and mount-check them alike.
class VeskClusterSensor : public AbstractSensor {
public:
    using Lines = VeskCapParser::Lines;
    using CommandSource = KavDFHandle::Source;
    using Clock = std::function<time_t()>;

    // How long a good file-system list is used before it is read again.
    static constexpr time_t kListRefreshSeconds = 3600;

    VeskClusterSensor(SensorID::SensorID sid, const metaMetricsData_t* metaDef, uint32_t rows,
                      const uint32_t* perSensorSizes, uint32_t virtSensors);
    VeskClusterSensor(SensorID::SensorID sid, const MetricTables& tables);

    // Tests feed replies without a proxy process, and move the clock.
    void setCommandSource(CommandSource source) { kavdf.inject(std::move(source)); }
    void setClock(Clock now) { clock = std::move(now); }

    int32_t init() override;
    int32_t getStatus() const override;
    int32_t shutdown() override;

    const std::string& clusterName() const { return veskClusterName; }
    const VeskCapParser::FsList& fileSystems() const { return listFSremoteFS; }

protected:
    bool haveSource() const { return kavdf.available(); }
    std::unique_ptr<Lines> executeCmd(const std::string& request) { return kavdf.executeCmd(request); }

    // The discovery at the start of a poll: true when there are file systems
    // and a cluster name; else sourceOK is false and the loss logged once.
    bool discover(bool remote);
    // Mount check of one file system, with its not-polled bookkeeping; the
    // reason is left in `reason` when it is not mounted.
    bool mounted(const std::string& localName, const std::string& remoteName, std::string& reason);

    // Runs poll(local, remote) for every mounted file system; poll returns
    // false when that file system's reply failed. False (the loss logged
    // once) when every listed file system failed, and false without a line
    // when the daemon's stop cut the poll.
    using PerFileSystem = std::function<bool(const std::string& localName, const std::string& remoteName)>;
    bool pollMounted(const char* noDataMessage, const PerFileSystem& poll);
    // Ends a poll that filled `filled` records: none is a loss, some after a
    // loss a return.
    void reportFilled(uint32_t filled, const char* noResultsMessage);

    // The record buffers go with the proxy reference at shutdown.
    virtual void releaseRecords() = 0;

    KavDFHandle kavdf;
    std::string veskClusterName;
    VeskCapParser::FsList listFSremoteFS;
    VeskCapParser veskCapParser;
    time_t lastUpdate = 0;
    std::string lastKAVCFGRQError;
    std::map<std::string, std::string> zexstatusErrDump;
    SourceLadder ladder{sourceOK, sourcePrevOK};

private:
    void readFileSystemList(bool remote, time_t now);

    Clock clock;
};

#endif
