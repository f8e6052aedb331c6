// Inode figures of every fileset that owns an inode space, per mounted file system.
#include <cstddef>
#include <vector>

#include "sensors/ClusterKeySet.h"
#include "sensors/DecimalText.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/RecordArray.h"
#include "sensors/vesk/VeskClusterSensor.h"
#include "util/Logger.h"

namespace {

struct VeskFilesetData {
    char veskClusterName[64];
    char sensorName[36];
    char veskFSName[64];
    char veskFilesetName[64];
    MetricKey metricKey;
    uint64_t maxInodes;
    uint64_t freeInodes;
    uint64_t allocInodes;
};
static_assert(offsetof(VeskFilesetData, metricKey) == 228 && offsetof(VeskFilesetData, maxInodes) == 240 &&
                  sizeof(VeskFilesetData) == 264,
              "record layout changed");

const metaMetricsData_t veskFilesetMetas[] = {
    metricRow("vesk_cluster_name", 13004, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fset_name", 13007, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
    metricRow("vesk_fset_maxInodes", 14641, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_fset_freeInodes", 14643, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_fset_allocInodes", 14642, DT_UINT_64, 8, SEMTYPE_QUANTITY),
};
const uint32_t kFilesetSizes[] = {8};

// The three values in record order, with the column each comes from.
struct InodeColumn {
    const char* column;
    uint64_t VeskFilesetData::*field;
};
const InodeColumn kInodeColumns[] = {
    {"maxInodes", &VeskFilesetData::maxInodes},
    {"freeInodes", &VeskFilesetData::freeInodes},
    {"allocInodes", &VeskFilesetData::allocInodes},
};

}  // namespace

class SensorVeskFileset : public VeskClusterSensor {
public:
    using Row = VeskCapParser::Record;

    SensorVeskFileset() : VeskClusterSensor(SensorID::VeskFileset, veskFilesetMetas, 8, kFilesetSizes, 1) {}
    static AbstractSensor* generate() { return new SensorVeskFileset(); }

    const dataSet_t* getMetricData() override {
        sourceOK = true;
        metricDataSet.numSets = 0;
        std::vector<Row> rows;
        if (discover(monRemoteFs.load()) && collectRows(rows)) fillRecords(rows);
        ladder.endPoll();
        return &metricDataSet;
    }

protected:
    void releaseRecords() override {
        records.release();
        metricDataSet.data = nullptr;
    }

private:
    // The inode-space owners of every mounted file system; false when every
    // listing failed.
    bool collectRows(std::vector<Row>& rows) {
        return pollMounted("No data from zexlsfileset command, no metrics to report", [&](const std::string& localName, const std::string& remoteName) {
            std::unique_ptr<Lines> reply = executeCmd("zexlsfileset:" + remoteName);
            std::vector<Row> listed;
            std::string error;
            veskCapParser.parseCmdInput(reply.get(), listed, error);
            if (!error.empty() && sourcePrevOK)
                log->logWarning("Error running zexlsfileset for filesystem %s: %s", localName.c_str(), error.c_str());
            for (Row& row : listed) {
                auto owner = row.find("isInodeSpaceOwner");
                if (owner == row.end() || owner->second != "1") continue;
                // A remote file system is reported under its local name.
                auto fs = row.find("filesystemName");
                if (fs != row.end()) fs->second = localName;
                rows.push_back(std::move(row));
            }
            return error.empty();
        });
    }

    void fillRecords(const std::vector<Row>& rows) {
        uint32_t filled = 0;
        if (!rows.empty()) {
            VeskFilesetData* buffer = records.prepare(static_cast<uint32_t>(rows.size()));
            metricDataSet.data = buffer;
            keys.clear();
            for (const Row& row : rows)
                if (fillRecord(buffer[filled], row)) ++filled;
        }
        metricDataSet.numSets = filled;
        reportFilled(filled, "No results received from zexlsfileset, no metrics to report.");
    }

    bool fillRecord(VeskFilesetData& rec, const Row& row) {
        putName(rec.veskClusterName, veskClusterName);
        putName(rec.sensorName, getName());
        auto fs = row.find("filesystemName");
        if (fs == row.end()) {
            log->logWarning("Missing filesystem name");
            return false;
        }
        putName(rec.veskFSName, fs->second);
        auto fileset = row.find("filesetName");
        if (fileset == row.end()) {
            log->logWarning("Missing fileset name for filesystem %s", rec.veskFSName);
            return false;
        }
        putName(rec.veskFilesetName, fileset->second);
        const uint32_t id = keys.claim(KeyChain(rec.veskFSName).then(rec.veskFilesetName).value(), [&] {
            log->logError("Hash collision in sensor %s while computing metric key for: %s %s ", getName().c_str(),
                          rec.veskFSName, rec.veskFilesetName);
        });
        rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), id, sensorID);
        for (const InodeColumn& c : kInodeColumns) {
            auto value = row.find(c.column);
            if (value == row.end()) {
                log->logWarning("Missing %s for filesystem %s, fileset %s", c.column, rec.veskFSName,
                                rec.veskFilesetName);
                return false;
            }
            storeBigEndian(rec.*c.field, DecimalText::unsignedValue(value->second));
        }
        return true;
    }

    RecordArray<VeskFilesetData> records;
    dataSet_t metricDataSet{0, sizeof(VeskFilesetData), nullptr};
    ClusterKeySet keys;
};

static RegisterSensorGenerator<SensorVeskFileset> registerSensorVeskFileset(SensorID::VeskFileset,
                                                                             SensorVeskFileset::generate);
