// The Ceph cluster's capacity and object count: one record per cluster.
#include "sensors/SensorFactory.h"
#include "sensors/ceph/CephSensor.h"

namespace {

constexpr CephRow kCephClusterRows[] = {
    // metric name            element  type        semantic          reply key
    {"ceph_cl_kb",            14301,   DT_UINT_64, SEMTYPE_QUANTITY, {"kb"}},
    {"ceph_cl_kb_used",       14302,   DT_UINT_64, SEMTYPE_QUANTITY, {"kb_used"}},
    {"ceph_cl_kb_avail",      14303,   DT_UINT_64, SEMTYPE_QUANTITY, {"kb_avail"}},
    {"ceph_cl_num_objects",   14304,   DT_UINT_64, SEMTYPE_QUANTITY, {"num_objects"}},
};
constexpr CephSensorDef kCephCluster{SensorID::CephCluster, "cluster", CephLayout{kCephClusterRows}};
static_assert(validLayout(kCephCluster.layout), "CephCluster table");
// Four 64-bit values take 32 of the 144 bytes. Adding or removing a row shifts the size and stops
// the build here, so a layout change can't slip through unnoticed.
static_assert(recordSize(kCephCluster.layout) == 144, "CephCluster record layout changed");

}  // namespace

// The table has internal linkage inside the unnamed namespace; this reference is how other source
// files reach it, and it stays valid for the life of the program.
const CephSensorDef& cephClusterDef() { return kCephCluster; }

class SensorCephCluster : public CephSensor {
public:
    SensorCephCluster() : CephSensor(kCephCluster) {}
    static AbstractSensor* generate() { return new SensorCephCluster(); }
};

// A namespace-scope object, so its constructor runs during static initialisation and no other code
// has to name this sensor.
static RegisterSensorGenerator<SensorCephCluster> registerSensorCephCluster(SensorID::CephCluster,
                                                                          SensorCephCluster::generate);
