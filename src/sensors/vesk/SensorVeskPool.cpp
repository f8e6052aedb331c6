// Total and free data and metadata capacity of every storage pool.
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

struct VeskPoolData {
    char veskClusterName[64];
    char sensorName[36];
    char veskFSName[64];
    char veskPoolName[64];
    MetricKey metricKey;
    uint64_t tot_dataKB;
    uint64_t free_dataKB;
    uint64_t tot_metaKB;
    uint64_t free_metaKB;
};
static_assert(offsetof(VeskPoolData, metricKey) == 228 && offsetof(VeskPoolData, tot_dataKB) == 240 &&
                  sizeof(VeskPoolData) == 272,
              "record layout changed");

const metaMetricsData_t veskPoolMetas[] = {
    metricRow("vesk_cluster_name", 13004, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("vesk_diskpool_name", 13006, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
    metricRow("vesk_pool_total_dataKB", 14660, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_pool_free_dataKB", 14661, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_pool_total_metaKB", 14662, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_pool_free_metaKB", 14663, DT_UINT_64, 8, SEMTYPE_QUANTITY),
};
const uint32_t kPoolSizes[] = {9};

struct PoolColumn {
    const char* column;
    uint64_t VeskPoolData::*field;
};
const PoolColumn kPoolColumns[] = {
    {"tot_dataKB", &VeskPoolData::tot_dataKB},
    {"free_dataKB", &VeskPoolData::free_dataKB},
    {"tot_metaKB", &VeskPoolData::tot_metaKB},
    {"free_metaKB", &VeskPoolData::free_metaKB},
};

}  // namespace

class SensorVeskPool : public VeskClusterSensor {
public:
    using Row = VeskCapParser::Record;

    SensorVeskPool() : VeskClusterSensor(SensorID::VeskPool, veskPoolMetas, 9, kPoolSizes, 1) {}
    static AbstractSensor* generate() { return new SensorVeskPool(); }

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
    bool collectRows(std::vector<Row>& rows) {
        return pollMounted("No data from zexlspool command, no metrics to report", [&](const std::string& localName, const std::string& /*remoteName*/) {
            std::unique_ptr<Lines> reply = executeCmd("zexlspool:" + localName);
            std::vector<Row> listed;
            std::string error;
            veskCapParser.parsePoolResponse(reply.get(), listed, error);
            if (!error.empty() && sourcePrevOK)
                log->logWarning("Error running zexlspool for filesystem %s: %s", localName.c_str(), error.c_str());
            for (Row& row : listed) {
                row["filesystemName"] = localName;
                rows.push_back(std::move(row));
            }
            return error.empty();
        });
    }

    void fillRecords(const std::vector<Row>& rows) {
        uint32_t filled = 0;
        if (!rows.empty()) {
            VeskPoolData* buffer = records.prepare(static_cast<uint32_t>(rows.size()));
            metricDataSet.data = buffer;
            keys.clear();
            for (const Row& row : rows)
                if (fillRecord(buffer[filled], row)) ++filled;
        }
        metricDataSet.numSets = filled;
        reportFilled(filled, "No results received from zexlspool, no metrics to report.");
    }

    bool fillRecord(VeskPoolData& rec, const Row& row) {
        putName(rec.veskClusterName, veskClusterName);
        putName(rec.sensorName, getName());
        auto fs = row.find("filesystemName");
        if (fs == row.end()) {
            log->logWarning("Missing filesystem name");
            return false;
        }
        putName(rec.veskFSName, fs->second);
        auto pool = row.find("poolName");
        if (pool == row.end()) {
            log->logWarning("Missing pool name for filesystem %s", rec.veskFSName);
            return false;
        }
        putName(rec.veskPoolName, pool->second);
        const uint32_t id = keys.claim(KeyChain(rec.veskFSName).then(rec.veskPoolName).value(), [&] {
            log->logError("Hash collision in sensor %s while computing metric key for: %s %s ", getName().c_str(),
                          rec.veskFSName, rec.veskPoolName);
        });
        rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), id, sensorID);
        for (const PoolColumn& c : kPoolColumns) {
            auto value = row.find(c.column);
            if (value == row.end()) {
                log->logWarning("Missing %s for filesystem %s, pool %s", c.column, rec.veskFSName, rec.veskPoolName);
                return false;
            }
            storeBigEndian(rec.*c.field, DecimalText::unsignedValue(value->second));
        }
        return true;
    }

    RecordArray<VeskPoolData> records;
    dataSet_t metricDataSet{0, sizeof(VeskPoolData), nullptr};
    ClusterKeySet keys;
};

static RegisterSensorGenerator<SensorVeskPool> registerSensorVeskPool(SensorID::VeskPool, SensorVeskPool::generate);
