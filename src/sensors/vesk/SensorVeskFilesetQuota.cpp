// Block and file quotas of every fileset of the local cluster's file systems.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/SensorVeskQuotaBase.h"

namespace {

constexpr KeyField kFilesetQuotaKeys[] = {
    // metric name      element width column (a row without it is dropped silently)
    {"vesk_fs_name",    13005,  64,   "filesystemName"},
    {"vesk_fset_name",  13007,  64,   "name"},
};
constexpr ColumnRow kFilesetQuotaRows[] = {
    // metric name               element type        semantic          column
    {"vesk_rq_blk_current",      14620,  DT_UINT_64, SEMTYPE_QUANTITY, {"blockUsage"}},
    {"vesk_rq_blk_soft_limit",   14621,  DT_UINT_64, SEMTYPE_QUANTITY, {"blockQuota"}},
    {"vesk_rq_blk_hard_limit",   14622,  DT_UINT_64, SEMTYPE_QUANTITY, {"blockLimit"}},
    {"vesk_rq_blk_in_doubt",     14623,  DT_UINT_64, SEMTYPE_QUANTITY, {"blockInDoubt"}},
    {"vesk_rq_file_current",     14625,  DT_UINT_64, SEMTYPE_QUANTITY, {"filesUsage"}},
    {"vesk_rq_file_soft_limit",  14626,  DT_UINT_64, SEMTYPE_QUANTITY, {"filesQuota"}},
    {"vesk_rq_file_hard_limit",  14627,  DT_UINT_64, SEMTYPE_QUANTITY, {"filesLimit"}},
    {"vesk_rq_file_in_doubt",    14628,  DT_UINT_64, SEMTYPE_QUANTITY, {"filesInDoubt"}},
};
constexpr ColumnLayout kFilesetQuotaLayout{kFilesetQuotaKeys, ColumnTable{kFilesetQuotaRows}, NameHead::Cluster};
static_assert(validLayout(kFilesetQuotaLayout), "VeskFilesetQuota table");
static_assert(recordSize(kFilesetQuotaLayout) == 304 && valuesOffset(kFilesetQuotaLayout) == 240,
              "VeskFilesetQuota record layout changed");

// A missing value reads 0, so there is no missing-value warning; a collision names the fileset.
constexpr QuotaDef kFilesetQuota{SensorID::VeskFilesetQuota, "quotaFSET", {kFilesetQuotaLayout, nullptr, "{1}"}};

}  // namespace

class SensorVeskFilesetQuota : public SensorVeskQuotaBase {
public:
    SensorVeskFilesetQuota() : SensorVeskQuotaBase(kFilesetQuota) {}
    static AbstractSensor* generate() { return new SensorVeskFilesetQuota(); }
};

static RegisterSensorGenerator<SensorVeskFilesetQuota> registerSensorVeskFilesetQuota(
    SensorID::VeskFilesetQuota, SensorVeskFilesetQuota::generate);
