// Discovery of the file systems that the cluster-level sensors poll.
#include "sensors/vesk/VeskClusterSensor.h"

#include "sensors/vesk/TarqInfo.h"
#include "util/LogExcerpt.h"
#include "util/Logger.h"
#include "util/PollStop.h"

namespace {
constexpr uint64_t kInitialPeriodMicros = 1000000;
}

VeskClusterSensor::VeskClusterSensor(SensorID::SensorID sid, const metaMetricsData_t* metaDef, uint32_t rows,
                                     const uint32_t* perSensorSizes, uint32_t virtSensors)
    : AbstractSensor(sid, metaDef, rows, perSensorSizes, virtSensors, kInitialPeriodMicros),
      // The hourly refresh must not stall when the wall clock is set back.
      clock([] { return static_cast<time_t>(TarqInfo::monotonicSeconds()); }) {}

VeskClusterSensor::VeskClusterSensor(SensorID::SensorID sid, const MetricTables& tables)
    : VeskClusterSensor(sid, tables.rows.data(), static_cast<uint32_t>(tables.rows.size()), tables.setSizes.data(),
                        static_cast<uint32_t>(tables.setSizes.size())) {}

int32_t VeskClusterSensor::init() { return kavdf.acquire() ? 0 : -1; }

int32_t VeskClusterSensor::getStatus() const { return haveSource() ? 0 : -1; }

int32_t VeskClusterSensor::shutdown() {
    kavdf.release();
    releaseRecords();
    return 0;
}

bool VeskClusterSensor::discover(bool remote) {
    if (!haveSource()) {
        ladder.fail(*log, "No kavdf command stub, no metrics to report.");
        return false;
    }
    const time_t now = clock();
    if (listFSremoteFS.empty() || lastUpdate + kListRefreshSeconds < now) readFileSystemList(remote, now);
    // A poll cut by the stop gives no sample and tells no loss.
    if (PollStop::wasCut()) return false;
    if (listFSremoteFS.empty() || veskClusterName.empty()) {
        ladder.fail(*log, "No local filesystems discovered, therefore nothing to send");
        return false;
    }
    return true;
}

void VeskClusterSensor::readFileSystemList(bool remote, time_t now) {
    // A failed lookup clears sourceOK and logs by itself; a local row of the
    // list can still supply the name.
    getLocalClusterName(veskClusterName);
    std::string error;
    std::unique_ptr<Lines> reply = executeCmd("fsInfo");
    if (reply == nullptr && PollStop::wasCut()) return;
    veskCapParser.parseFilesystemCFGRQuery(reply.get(), listFSremoteFS, veskClusterName, remote, error);
    if (!error.empty()) {
        if (error != lastKAVCFGRQError)
            log->logError("getMetricData: kavcfgrquery failed: %s", logExcerpt(error).c_str());
        lastKAVCFGRQError = error;
        return;  // lastUpdate stays, so the next poll reads the list again
    }
    if (!lastKAVCFGRQError.empty()) {
        log->logInfo("getMetricData: kavcfgrquery succeeded");
        lastKAVCFGRQError.clear();
    }
    lastUpdate = now;
}

bool VeskClusterSensor::mounted(const std::string& localName, const std::string& remoteName, std::string& reason) {
    std::unique_ptr<Lines> reply = executeCmd("zexstatus:" + remoteName);
    if (reply == nullptr && PollStop::wasCut()) return false;
    std::string error;
    // No reply: the proxy client has told why (a proxy that ended, a time
    // limit); the parser's "null input" would only hide it.
    if (reply == nullptr) error = "its status command got no reply from the command proxy";
    if (reply == nullptr || veskCapParser.processZEXStatusOutput(reply.get(), localName, error) != 0) {
        auto known = zexstatusErrDump.find(localName);
        if (known == zexstatusErrDump.end() || known->second != error) {
            log->logInfo("Filesystem %s will not be polled, reason: %s", logExcerpt(localName).c_str(),
                         logExcerpt(error).c_str());
            zexstatusErrDump[localName] = error;
        }
        reason = error;
        return false;
    }
    if (zexstatusErrDump.erase(localName) != 0)
        log->logInfo("Filesystem %s : polling will resume", logExcerpt(localName).c_str());
    return true;
}

bool VeskClusterSensor::pollMounted(const char* noDataMessage, const PerFileSystem& poll) {
    std::size_t failed = 0;
    for (const auto& [localName, remoteName] : listFSremoteFS) {
        std::string reason;
        if (mounted(localName, remoteName, reason) && !poll(localName, remoteName)) ++failed;
        // Cut by the stop: the remaining file systems are skipped, quietly.
        if (PollStop::wasCut()) return false;
    }
    if (failed != listFSremoteFS.size()) return true;
    ladder.fail(*log, noDataMessage);
    return false;
}

void VeskClusterSensor::reportFilled(uint32_t filled, const char* noResultsMessage) {
    if (filled == 0)
        ladder.fail(*log, noResultsMessage);
    else if (sourceOK != sourcePrevOK)
        log->logInfo("Resumed reporting.");
}
