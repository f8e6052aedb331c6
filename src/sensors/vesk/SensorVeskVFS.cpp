// Per file operation of this node: how often it ran and how long it took.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "sensors/vesk/VfsOperations.h"

namespace {

constexpr VfsTableSpec<1> kVfsSpec{"vesk_vfs_", SEMTYPE_TOTALCOUNTER, true, {"", 13023, 1}, {{"_t", 13150, 2}}};
// Names, rows and table are each built at compile time from the step before, so an edit to the
// spec carries through to all three.
constexpr auto kVfsNames = vfsNames(kVfsSpec);
constexpr auto kVfsRows = vfsRows(kVfsSpec, kVfsNames);
constexpr CounterTable kVfs{kVfsRows.rows};
static_assert(uniqueElements(kVfs) && knownTypes(kVfs) && readableBlocks(kVfs), "VeskVFS table");
static_assert(recordSize(kVfs) == 680, "VeskVFS record layout changed");

}  // namespace

// Overrides nothing: polling and record filling come from NodeCounterSensor, driven by the id,
// request and table passed here.
class SensorVeskVFS : public NodeCounterSensor {
public:
    SensorVeskVFS() : NodeCounterSensor(SensorID::VeskVFS, "kavstat vfss", kVfs) {}
    static AbstractSensor* generate() { return new SensorVeskVFS(); }
};

static RegisterSensorGenerator<SensorVeskVFS> registerSensorVeskVFS(SensorID::VeskVFS, SensorVeskVFS::generate);
