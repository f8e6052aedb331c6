// The poll shared by the quota sensors.
#include "sensors/vesk/SensorVeskQuotaBase.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/LogExcerpt.h"
#include "util/Logger.h"
#include "util/PollStop.h"

// The definition is kept by reference, so it must outlive the sensor. The members are initialised
// in the order the header declares them, which is why recordBytes is ready when metricDataSet
// takes it as its record length.
SensorVeskQuotaBase::SensorVeskQuotaBase(const QuotaDef& d)
    : VeskClusterSensor(d.id, metricTablesOf(d.record.layout)),
      def(d),
      recordBytes(recordSize(d.record.layout)),
      metricDataSet{0, recordBytes, nullptr} {}

// The set count is cleared first, so a poll that ends early returns an empty set rather than the
// last poll's records. The pointer returned is to a member that the next poll overwrites.
const dataSet_t* SensorVeskQuotaBase::getMetricData() {
    metricDataSet.numSets = 0;
    sourceOK = true;
    std::vector<quotaData_t> rows;
    // Only file systems of the local cluster carry quotas to report here.
    if (discover(false) && collectRows(rows)) fillRecords(rows);
    // Reached on every path, also when discovery fails or no rows are found.
    ladder.endPoll();
    return &metricDataSet;
}

bool SensorVeskQuotaBase::collectRows(std::vector<quotaData_t>& rows) {
    // One error text for the poll: the no-results message carries the last one.
    std::string error;
    for (const auto& [localName, remoteName] : listFSremoteFS) {
        error.clear();
        if (PollStop::wasCut()) return false;  // the stop: no sample, no line
        // An unmounted file system is skipped, but a text left in error survives the loop if this
        // was the last one.
        if (!mounted(localName, remoteName, error)) continue;
        std::unique_ptr<Lines> reply = executeCmd(std::string(def.request) + ":" + localName);
        // Only a null reply caused by a stop ends the poll here; any other goes on to the parser,
        // and the next file system still gets its turn.
        if (reply == nullptr && PollStop::wasCut()) return false;
        error.clear();
        std::vector<quotaData_t> listed;
        veskCapParser.parseCmdInput(reply.get(), listed, error);
        if (!error.empty() && sourcePrevOK)
            log->logWarning("Error running zexrepquota (%s) for filesystem %s: %s", def.request,
                            logExcerpt(localName).c_str(), logExcerpt(error).c_str());
        for (quotaData_t& row : listed) rows.push_back(std::move(row));
    }
    if (rows.empty()) {
        ladder.fail(*log, error.empty() ? "No results received from kavdf command proxy, no metrics to report."
                                        : "No results received from kavdf command proxy, no metrics to report: " +
                                              logExcerpt(error));
        return false;
    }
    // Rows make the source good, even when every one of them is dropped below.
    ladder.succeed(*log);
    return true;
}

void SensorVeskQuotaBase::fillRecords(const std::vector<quotaData_t>& rows) {
    // Sized for all rows, dropped ones included. The data pointer is set again after each prepare
    // because the buffer may have moved.
    unsigned char* buffer = records.prepare(static_cast<uint32_t>(rows.size() * recordBytes));
    metricDataSet.data = buffer;
    ClusterKeySet keys;
    CollisionLog collisions(*log, getName());
    ColumnRecordContext context{veskClusterName, getName(), static_cast<uint16_t>(sensorID), keys, collisions, *log};
    const uint32_t valuesStart = valuesOffset(def.record.layout);
    uint32_t filled = 0;
    for (const quotaData_t& row : rows) {
        unsigned char* record = buffer + std::size_t{filled} * recordBytes;
        // A dropped row may have written into this record, which the next row
        // fills: nothing of the dropped one may stay.
        std::memset(record, 0, recordBytes);
        // The index advances only for a complete record, so there are no gaps: with rows A, B and
        // C and B dropped, A takes record 0, C overwrites B's attempt in record 1, and numSets is
        // 2.
        if (fillColumnKeys(def.record, row, context, record) && fillValues(row, record + valuesStart)) ++filled;
    }
    metricDataSet.numSets = filled;
}

bool SensorVeskQuotaBase::fillValues(const quotaData_t& row, unsigned char* valuesStart) {
    const ColumnTable& values = def.record.layout.values;
    for (std::size_t i = 0; i < values.count; ++i) {
        const char* column = values.rows[i].source.name;
        auto text = row.find(column);
        if (text == row.end()) continue;
        uint64_t value = 0;
        if (!convertStrU64NegativValToNull(text->second, value)) {
            log->logError("failed to convert %s to uint64_t for %s, skipping record", logExcerpt(text->second).c_str(),
                          column);
            return false;
        }
        storeUnsigned(valuesStart + offsetInValues(values, i), widthOf(values.rows[i].type), value);
    }
    return true;
}

// Parsing as signed lets a negative be recognised: "-5" gives 0 and true. An empty text fails
// because end stays at start, and 9223372036854775808 fails with ERANGE, which strtoll never
// clears itself, hence the reset of errno.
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
    records.release();
    // Cleared together with the buffer, so the set does not point at released memory.
    metricDataSet.data = nullptr;
}
