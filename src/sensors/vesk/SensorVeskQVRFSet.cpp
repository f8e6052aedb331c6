// Wide-area caching counters of each fileset, keyed by file system and fileset.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/QvrKeyedSensor.h"

namespace {

constexpr KeyField kQvrFsetKeys[] = {
    // metric name      element width reply key
    {"vesk_fs_name",    13005,  64,   "_fs_"},
    {"vesk_fset_name",  13007,  64,   "_fset_"},
};
constexpr QvrNames kQvrFsetNames = qvrNames("vesk_qvr_fset_");
constexpr QvrRows kQvrFsetRows = qvrRows(kQvrFsetNames, 400);
constexpr KeyedLayout kQvrFset{kQvrFsetKeys, CounterTable{kQvrFsetRows.rows}};
static_assert(validLayout(kQvrFset), "VeskQVRFSET table");
static_assert(recordSize(kQvrFset) == 1336 && valuesOffset(kQvrFset) == 240, "VeskQVRFSET record layout changed");

}  // namespace

static RegisterSensorGenerator<QvrKeyedSensor> registerSensorVeskQVRFSet(SensorID::VeskQVRFSET, [] {
    return static_cast<AbstractSensor*>(new QvrKeyedSensor(SensorID::VeskQVRFSET, "kavstat qvr fset", kQvrFset));
});
