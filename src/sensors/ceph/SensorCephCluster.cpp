// The Ceph cluster's capacity and object count: one record per cluster.
#include "sensors/SensorFactory.h"
#include "sensors/ceph/CephSensor.h"

namespace {

constexpr CephNumberRow kCephClusterRows[] = {
    // reply key      metric name            element  semantic
    {"kb",            "ceph_cl_kb",          14301,   SEMTYPE_QUANTITY},
    {"kb_used",       "ceph_cl_kb_used",     14302,   SEMTYPE_QUANTITY},
    {"kb_avail",      "ceph_cl_kb_avail",    14303,   SEMTYPE_QUANTITY},
    {"num_objects",   "ceph_cl_num_objects", 14304,   SEMTYPE_QUANTITY},
};
constexpr CephSensorDef kCephCluster{SensorID::CephCluster, "cluster", false, kCephClusterRows,
                                     sizeof kCephClusterRows / sizeof kCephClusterRows[0]};
static_assert(cephElementsUnique(kCephCluster), "an element id is used twice");
static_assert(cephRecordSize(kCephCluster) == 144, "cluster record layout changed");

}  // namespace

const CephSensorDef& cephClusterDef() { return kCephCluster; }

class SensorCephCluster : public CephSensor {
public:
    SensorCephCluster() : CephSensor(kCephCluster) {}
    static AbstractSensor* generate() { return new SensorCephCluster(); }
};

static RegisterSensorGenerator<SensorCephCluster> registerSensorCephCluster(SensorID::CephCluster,
                                                                          SensorCephCluster::generate);
