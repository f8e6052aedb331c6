// Per-pool statistics of the Ceph cluster: one record per pool.
#include "sensors/SensorFactory.h"
#include "sensors/ceph/CephSensor.h"

namespace {

// The key tells one pool's record from another's; the cluster table has no such part because it
// yields a single record.
constexpr KeyField kCephPoolKeys[] = {
    // metric name  element         width          reply key
    {"pool_name",   ceph_pool_name, CEPH_NAME_LEN, "pool_name"},
};
// The reply key is the proxy's spelling and may differ from the metric name, as
// num_objects_missing_on_primary does, so renaming one must not touch the other. The four read and
// write rows are running totals (SEMTYPE_TOTALCOUNTER); the other eight are quantities that may
// also fall.
constexpr CephRow kCephPoolRows[] = {
    // metric name                       element  type        semantic              reply key
    {"ceph_pool_num_bytes",              14311,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_bytes"}},
    {"ceph_pool_num_kb",                 14312,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_kb"}},
    {"ceph_pool_num_objects",            14313,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_objects"}},
    {"ceph_pool_num_object_clones",      14314,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_object_clones"}},
    {"ceph_pool_num_object_copies",      14315,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_object_copies"}},
    {"ceph_pool_num_objects_missing",    14316,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_objects_missing_on_primary"}},
    {"ceph_pool_num_objects_unfound",    14317,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_objects_unfound"}},
    {"ceph_pool_num_objects_degraded",   14318,   DT_UINT_64, SEMTYPE_QUANTITY,     {"num_objects_degraded"}},
    {"ceph_pool_num_rd",                 14319,   DT_UINT_64, SEMTYPE_TOTALCOUNTER, {"num_rd"}},
    {"ceph_pool_num_rd_kb",              14320,   DT_UINT_64, SEMTYPE_TOTALCOUNTER, {"num_rd_kb"}},
    {"ceph_pool_num_wr",                 14321,   DT_UINT_64, SEMTYPE_TOTALCOUNTER, {"num_wr"}},
    {"ceph_pool_num_wr_kb",              14322,   DT_UINT_64, SEMTYPE_TOTALCOUNTER, {"num_wr_kb"}},
};
constexpr CephSensorDef kCephPool{SensorID::CephPool, "pool", CephLayout{kCephPoolKeys, kCephPoolRows}};
static_assert(validLayout(kCephPool.layout), "CephPool table");
// Twelve 8-byte values follow the key: 176 + 12 * 8 = 272. The offset is checked as well as the
// size because two changes can cancel out: a key 8 bytes longer with one row fewer would still
// give 272, yet every value would have moved.
static_assert(recordSize(kCephPool.layout) == 272 && valuesOffset(kCephPool.layout) == 176,
              "CephPool record layout changed");

}  // namespace

const CephSensorDef& cephPoolDef() { return kCephPool; }

class SensorCephPool : public CephSensor {
public:
    SensorCephPool() : CephSensor(kCephPool) {}
    static AbstractSensor* generate() { return new SensorCephPool(); }
};

// Hands over generate as a plain function pointer, so no sensor object exists until it is called.
static RegisterSensorGenerator<SensorCephPool> registerSensorCephPool(SensorID::CephPool,
                                                                          SensorCephPool::generate);
