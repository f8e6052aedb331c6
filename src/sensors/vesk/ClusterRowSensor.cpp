/*
 * Runs one listing command per mounted file system and turns the kept rows into records laid out
 * by the sensor's definition. A poll goes from discovery through collectRows to fillRecords, which
 * writes into a buffer owned by records and exposed through metricDataSet.
 */
#include "sensors/vesk/ClusterRowSensor.h"

#include "util/LogExcerpt.h"
#include "util/Logger.h"
#include "util/PollStop.h"

// Only a reference to the definition is kept, so it must outlive the sensor.
ClusterRowSensor::ClusterRowSensor(const ClusterRowDef& d)
    : VeskClusterSensor(d.id, metricTablesOf(d.record.layout)),
      def(d),
      recordBytes(recordSize(d.record.layout)),
      noDataMessage(std::string("No data from ") + d.command + " command, no metrics to report"),
      noResultsMessage(std::string("No results received from ") + d.command + ", no metrics to report."),
      metricDataSet{0, recordBytes, nullptr} {}

const dataSet_t* ClusterRowSensor::getMetricData() {
    sourceOK = true;
    // Emptied first, so a poll that fails early does not return the previous records.
    metricDataSet.numSets = 0;
    std::vector<Row> rows;
    if (discover(monRemoteFs.load()) && collectRows(rows)) fillRecords(rows);
    ladder.endPoll();
    return &metricDataSet;
}

void ClusterRowSensor::releaseRecords() {
    records.release();
    // The pointer would otherwise refer to the released buffer.
    metricDataSet.data = nullptr;
}

bool ClusterRowSensor::collectRows(std::vector<Row>& rows) {
    return pollMounted(noDataMessage.c_str(), [&](const std::string& localName, const std::string& remoteName) {
        const std::string& asked = def.askBy == ClusterRowDef::AskBy::RemoteName ? remoteName : localName;
        std::unique_ptr<Lines> reply = executeCmd(std::string(def.command) + ":" + asked);
        // A poll that was cut short ends here, without parsing or a warning about the command.
        if (reply == nullptr && PollStop::wasCut()) return false;
        std::vector<Row> listed;
        std::string error;
        (veskCapParser.*def.parse)(reply.get(), listed, error);
        if (!error.empty() && sourcePrevOK)
            log->logWarning("Error running %s for filesystem %s: %s", def.command, logExcerpt(localName).c_str(),
                            logExcerpt(error).c_str());
        // Rows parsed before an error are still kept, although the file system then counts as
        // failed.
        for (Row& row : listed)
            if (def.keepRow(row, localName)) rows.push_back(std::move(row));
        return error.empty();
    });
}

void ClusterRowSensor::fillRecords(const std::vector<Row>& rows) {
    uint32_t filled = 0;
    if (!rows.empty()) {
        unsigned char* buffer = records.prepare(static_cast<uint32_t>(rows.size() * recordBytes));
        metricDataSet.data = buffer;
        ClusterKeySet keys;
        CollisionLog collisions(*log, getName());
        ColumnRecordContext context{veskClusterName, getName(), static_cast<uint16_t>(sensorID), keys, collisions, *log};
        // The slot advances only when a record is accepted: if the second of three rows is
        // rejected, the third takes its place and numSets becomes 2.
        for (const Row& row : rows)
            if (fillColumnRecord(def.record, row, context, buffer + std::size_t{filled} * recordBytes)) ++filled;
    }
    metricDataSet.numSets = filled;
    reportFilled(filled, noResultsMessage.c_str());
}
