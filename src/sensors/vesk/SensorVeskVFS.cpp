// Per file operation of this node: how often it ran and how long it took.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VfsOperations.h"

namespace {

constexpr VfsTableSpec kVfs{"vesk_vfs_", SEMTYPE_TOTALCOUNTER, true, {"", 13023, 1}, {{"_t", 13150, 2}}, 1};
static_assert(vfsElementsUnique(kVfs), "an element id is used twice");
static_assert(vfsRecordSize(kVfs) == 680, "record layout changed");

}  // namespace

class SensorVeskVFS : public VfsOperationSensor {
public:
    SensorVeskVFS() : VfsOperationSensor(SensorID::VeskVFS, "kavstat vfss", kVfs) {}
    static AbstractSensor* generate() { return new SensorVeskVFS(); }
};

static RegisterSensorGenerator<SensorVeskVFS> registerSensorVeskVFS(SensorID::VeskVFS, SensorVeskVFS::generate);
