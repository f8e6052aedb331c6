// Wide-area caching counters of each file system, keyed by its name.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/QvrKeyedSensor.h"

namespace {

constexpr KeyField kQvrFsKeys[] = {
    // metric name    element width reply key
    {"vesk_fs_name",  13005,  64,   "_fs_"},
};
constexpr QvrNames kQvrFsNames = qvrNames("vesk_qvr_fs_");
constexpr QvrRows kQvrFsRows = qvrRows(kQvrFsNames, 200);
constexpr KeyedLayout kQvrFs{kQvrFsKeys, CounterTable{kQvrFsRows.rows}};
static_assert(validLayout(kQvrFs), "VeskQVRFS table");
static_assert(recordSize(kQvrFs) == 1272 && valuesOffset(kQvrFs) == 176, "VeskQVRFS record layout changed");

}  // namespace

static RegisterSensorGenerator<QvrKeyedSensor> registerSensorVeskQVRFS(SensorID::VeskQVRFS, [] {
    return static_cast<AbstractSensor*>(new QvrKeyedSensor(SensorID::VeskQVRFS, "kavstat qvr fs", kQvrFs));
});
