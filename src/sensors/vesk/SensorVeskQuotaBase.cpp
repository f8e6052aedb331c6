// The poll shared by the quota sensors.
#include "sensors/vesk/SensorVeskQuotaBase.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sensors/RecordWriter.h"
#include "sensors/vesk/RecordArray.h"
#include "util/Logger.h"

namespace {

struct QuotaColumn {
    const char* key;
    uint64_t VeskBlkFileQuota::*field;
};
const QuotaColumn kQuotaColumns[] = {
    {"blockUsage", &VeskBlkFileQuota::blockUsage},     {"blockQuota", &VeskBlkFileQuota::blockQuota},
    {"blockLimit", &VeskBlkFileQuota::blockLimit},     {"blockInDoubt", &VeskBlkFileQuota::blockInDoubt},
    {"filesUsage", &VeskBlkFileQuota::filesUsage},     {"filesQuota", &VeskBlkFileQuota::filesQuota},
    {"filesLimit", &VeskBlkFileQuota::filesLimit},     {"filesInDoubt", &VeskBlkFileQuota::filesInDoubt},
};

}  // namespace

SensorVeskQuotaBase::SensorVeskQuotaBase(const metaMetricsData_t* metaDef, uint32_t rows,
                                         const uint32_t* perSensorSizes, uint32_t virtSensors,
                                         SensorID::SensorID sid, const char* requestWord, uint32_t recordLength)
    : VeskClusterSensor(sid, metaDef, rows, perSensorSizes, virtSensors),
      KAV_CMD(requestWord),
      veskQuotaMetricDataSet{0, recordLength, nullptr} {}

const dataSet_t* SensorVeskQuotaBase::getMetricData() {
    veskQuotaMetricDataSet.numSets = 0;
    sourceOK = true;
    // Only file systems of the local cluster carry quotas to report here.
    if (!discover(false)) {
        ladder.endPoll();
        return &veskQuotaMetricDataSet;
    }
    std::vector<quotaData_t> allResults;
    std::string error;
    for (const auto& [localName, remoteName] : listFSremoteFS) {
        error.clear();
        if (!mounted(localName, remoteName, error)) continue;
        std::unique_ptr<Lines> reply = executeCmd(KAV_CMD + ":" + localName);
        error.clear();
        std::vector<quotaData_t> resultVals;
        veskCapParser.parseCmdInput(reply.get(), resultVals, error);
        if (!error.empty() && sourcePrevOK)
            log->logWarning("Error running zexrepquota (%s) for filesystem %s: %s", KAV_CMD.c_str(),
                            localName.c_str(), error.c_str());
        for (quotaData_t& row : resultVals) allResults.push_back(std::move(row));
    }
    if (allResults.empty()) {
        ladder.fail(*log, error.empty() ? "No results received from kavdf command proxy, no metrics to report."
                                        : "No results received from kavdf command proxy, no metrics to report: " +
                                              error);
        ladder.endPoll();
        return &veskQuotaMetricDataSet;
    }
    ladder.succeed(*log);

    const uint32_t n = static_cast<uint32_t>(allResults.size());
    keepOrReallocate(veskQuotaMetricData, allocatedSets, n, [this] { freeQuotaMetricData(); },
                     [this](uint32_t count) { return allocateQuotaMetricData(count); });
    std::memset(veskQuotaMetricData, 0, static_cast<std::size_t>(n) * veskQuotaMetricDataSet.setLength);
    startNewRecordSet();

    uint32_t i = 0;
    for (const quotaData_t& row : allResults) {
        if (!fillInKeys(i, row)) continue;
        if (fillValues(row, *getQuotaMetricPtr(i))) ++i;
    }
    veskQuotaMetricDataSet.numSets = i;
    veskQuotaMetricDataSet.data = veskQuotaMetricData;
    ladder.endPoll();
    return &veskQuotaMetricDataSet;
}

bool SensorVeskQuotaBase::fillValues(const quotaData_t& row, VeskBlkFileQuota& values) {
    // A dropped row may have written some values into this record; the next
    // row reuses it, and a value it lacks must read 0, not the dropped one's.
    std::memset(&values, 0, sizeof values);
    for (const QuotaColumn& c : kQuotaColumns) {
        auto text = row.find(c.key);
        if (text == row.end()) continue;
        uint64_t v = 0;
        if (!convertStrU64NegativValToNull(text->second, v)) {
            log->logError("failed to convert %s to uint64_t for %s, skipping record", text->second.c_str(), c.key);
            return false;
        }
        storeBigEndian(values.*c.field, v);
    }
    return true;
}

bool SensorVeskQuotaBase::convertStrU64NegativValToNull(const std::string& valStr, uint64_t& val) {
    const char* start = valStr.c_str();
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE) return false;
    if (parsed < 0) {
        log->logDebug("Changed negative value to null.");
        val = 0;
        return true;
    }
    val = static_cast<uint64_t>(parsed);
    return true;
}

void SensorVeskQuotaBase::releaseRecords() {
    freeQuotaMetricData();
    veskQuotaMetricData = nullptr;
    veskQuotaMetricDataSet.data = nullptr;
}
