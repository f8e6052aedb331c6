// Block and file quotas of every fileset of the local cluster's file systems.
#include <cstddef>

#include "sensors/ClusterKeySet.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/vesk/RecordArray.h"
#include "sensors/vesk/SensorVeskQuotaBase.h"
#include "util/Logger.h"

namespace {

struct VeskFilesetQuotaData {
    char veskClusterName[64];
    char sensorName[36];
    char veskFilesystem[64];
    char veskFileset[64];
    MetricKey metricKey;
    VeskBlkFileQuota perFilesetData;
};
static_assert(offsetof(VeskFilesetQuotaData, metricKey) == 228 &&
                  offsetof(VeskFilesetQuotaData, perFilesetData) == 240 && sizeof(VeskFilesetQuotaData) == 304,
              "record layout changed");

const metaMetricsData_t veskQuotaMetas[] = {
    metricRow("vesk_cluster_name", 13004, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("sensor", 101, DT_STRING, 36, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("vesk_fset_name", 13007, DT_STRING, 64, SEMTYPE_IDENTIFIER),
    metricRow("metric_key", 106, DT_METRIC_KEY_96, 12, SEMTYPE_KEY),
    metricRow("vesk_rq_blk_current", 14620, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_rq_blk_soft_limit", 14621, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_rq_blk_hard_limit", 14622, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_rq_blk_in_doubt", 14623, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_rq_file_current", 14625, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_rq_file_soft_limit", 14626, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_rq_file_hard_limit", 14627, DT_UINT_64, 8, SEMTYPE_QUANTITY),
    metricRow("vesk_rq_file_in_doubt", 14628, DT_UINT_64, 8, SEMTYPE_QUANTITY),
};
const uint32_t kQuotaSizes[] = {13};

}  // namespace

class SensorVeskFilesetQuota : public SensorVeskQuotaBase {
public:
    SensorVeskFilesetQuota()
        : SensorVeskQuotaBase(veskQuotaMetas, 13, kQuotaSizes, 1, SensorID::VeskFilesetQuota, "quotaFSET",
                              sizeof(VeskFilesetQuotaData)) {}
    static AbstractSensor* generate() { return new SensorVeskFilesetQuota(); }

protected:
    void startNewRecordSet() override { metricClusterIDSet.clear(); }

    bool fillInKeys(uint32_t i, const quotaData_t& row) override {
        VeskFilesetQuotaData& rec = records.data()[i];
        putName(rec.veskClusterName, veskClusterName);
        putName(rec.sensorName, getName());
        auto fs = row.find("filesystemName");
        auto fileset = row.find("name");
        if (fs == row.end() || fileset == row.end()) return false;
        putName(rec.veskFilesystem, fs->second);
        putName(rec.veskFileset, fileset->second);
        const uint32_t id = metricClusterIDSet.claim(KeyChain(rec.veskFilesystem).then(rec.veskFileset).value(), [&] {
            log->logError("Hash collision in sensor %s while computing metric key for: %s", getName().c_str(),
                          rec.veskFileset);
        });
        rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), id, sensorID);
        return true;
    }

    void* allocateQuotaMetricData(uint32_t n) override { return records.prepare(n); }
    void freeQuotaMetricData() override { records.release(); }
    VeskBlkFileQuota* getQuotaMetricPtr(uint32_t i) override { return &records.data()[i].perFilesetData; }

private:
    RecordArray<VeskFilesetQuotaData> records;
    ClusterKeySet metricClusterIDSet;
};

static RegisterSensorGenerator<SensorVeskFilesetQuota> registerSensorVeskFilesetQuota(
    SensorID::VeskFilesetQuota, SensorVeskFilesetQuota::generate);
