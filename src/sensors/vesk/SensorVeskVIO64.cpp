// Virtual-disk I/O counters of this node in 64 bits, with nine counters that
// the 32-bit sensor lacks.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"

namespace {

// Reports 21 counters from the reply to `kavstat vios` as 64-bit values. The table is the whole
// definition: it names each metric, gives its element id and type, and says which key of the
// reply's main part supplies it. NodeCounterSensor receives the table through the constructor, and
// the static object at the end makes the sensor known to the factory.
constexpr ReplyPart M = ReplyPart::Main;
// The last twelve rows read the same keys as the 32-bit sensor, with ids 1100 higher: `_r_` is
// 13600 there and 14700 here. The nine rows before them have their own id run, 14680 to 14688.
constexpr CounterRow kVio64Rows[] = {
    // metric name                  element type        semantic              source
    {"vesk_vio64_forceConsOps",     14680, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_fc_"}},
    {"vesk_vio64_fixitOps",         14681, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_fix_"}},
    {"vesk_vio64_logTipReadOps",    14682, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_ltr_"}},
    {"vesk_vio64_logHomeReadOps",   14683, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_lhr_"}},
    {"vesk_vio64_vtrackTrimOps",    14684, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_vtt_"}},
    {"vesk_vio64_ptrackTrimOps",    14685, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_ptt_"}},
    {"vesk_vio64_migrateTrimOps",   14686, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_mgt_"}},
    {"vesk_vio64_readCacheHit",     14687, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_rch_"}},
    {"vesk_vio64_readCacheMiss",    14688, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_rcm_"}},
    {"vesk_vio64_readOps",          14700, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_r_"}},
    {"vesk_vio64_shortWriteOps",    14701, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_sw_"}},
    {"vesk_vio64_medWriteOps",      14702, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_mw_"}},
    {"vesk_vio64_promFTWOps",       14703, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_pfw_"}},
    {"vesk_vio64_FTWOps",           14704, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_ftw_"}},
    {"vesk_vio64_flushUpWrOps",     14705, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_fuw_"}},
    {"vesk_vio64_flushPFTWOps",     14706, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_fpw_"}},
    {"vesk_vio64_migratedOps",      14707, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_m_"}},
    {"vesk_vio64_scrubOps",         14708, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_s_"}},
    {"vesk_vio64_logWriteOps",      14709, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_l_"}},
    {"vesk_vio64_RGDWriteOps",      14710, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_rgd_"}},
    {"vesk_vio64_metaWriteOps",     14711, DT_UINT_64, SEMTYPE_TOTALCOUNTER, {M, "_meta_"}},
};
constexpr CounterTable kVio64{kVio64Rows};
static_assert(uniqueElements(kVio64) && knownTypes(kVio64), "VeskVIO64 table");
// 21 values of 8 bytes make 168, and 280 - 168 leaves 112 bytes for the rest of the record. A row
// added or removed moves the total by 8 and fails here.
static_assert(recordSize(kVio64) == 280, "VeskVIO64 record layout changed");

}  // namespace

class SensorVeskVIO64 : public NodeCounterSensor {
public:
    SensorVeskVIO64() : NodeCounterSensor(SensorID::VeskVIO64, "kavstat vios", kVio64) {}
    // Each call allocates a new sensor and keeps no pointer to it, so the caller has to take
    // ownership.
    static AbstractSensor* generate() { return new SensorVeskVIO64(); }
};

static RegisterSensorGenerator<SensorVeskVIO64> registerSensorVeskVIO64(SensorID::VeskVIO64,
                                                                         SensorVeskVIO64::generate);
