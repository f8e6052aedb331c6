// Per-pool statistics of the Ceph cluster: one record per pool.
#include "sensors/SensorFactory.h"
#include "sensors/ceph/CephSensor.h"

namespace {

constexpr CephNumberRow kCephPoolRows[] = {
    // reply key                        metric name                        element  semantic
    {"num_bytes",                       "ceph_pool_num_bytes",             14311,   SEMTYPE_QUANTITY},
    {"num_kb",                          "ceph_pool_num_kb",                14312,   SEMTYPE_QUANTITY},
    {"num_objects",                     "ceph_pool_num_objects",           14313,   SEMTYPE_QUANTITY},
    {"num_object_clones",               "ceph_pool_num_object_clones",     14314,   SEMTYPE_QUANTITY},
    {"num_object_copies",               "ceph_pool_num_object_copies",     14315,   SEMTYPE_QUANTITY},
    {"num_objects_missing_on_primary",  "ceph_pool_num_objects_missing",   14316,   SEMTYPE_QUANTITY},
    {"num_objects_unfound",             "ceph_pool_num_objects_unfound",   14317,   SEMTYPE_QUANTITY},
    {"num_objects_degraded",            "ceph_pool_num_objects_degraded",  14318,   SEMTYPE_QUANTITY},
    {"num_rd",                          "ceph_pool_num_rd",                14319,   SEMTYPE_TOTALCOUNTER},
    {"num_rd_kb",                       "ceph_pool_num_rd_kb",             14320,   SEMTYPE_TOTALCOUNTER},
    {"num_wr",                          "ceph_pool_num_wr",                14321,   SEMTYPE_TOTALCOUNTER},
    {"num_wr_kb",                       "ceph_pool_num_wr_kb",             14322,   SEMTYPE_TOTALCOUNTER},
};
constexpr CephSensorDef kCephPool{SensorID::CephPool, "pool", true, kCephPoolRows,
                                  sizeof kCephPoolRows / sizeof kCephPoolRows[0]};
static_assert(cephElementsUnique(kCephPool), "an element id is used twice");
static_assert(cephRecordSize(kCephPool) == 272, "pool record layout changed");

}  // namespace

const CephSensorDef& cephPoolDef() { return kCephPool; }

class SensorCephPool : public CephSensor {
public:
    SensorCephPool() : CephSensor(kCephPool) {}
    static AbstractSensor* generate() { return new SensorCephPool(); }
};

static RegisterSensorGenerator<SensorCephPool> registerSensorCephPool(SensorID::CephPool,
                                                                          SensorCephPool::generate);
