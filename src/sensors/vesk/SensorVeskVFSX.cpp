// Per file operation of this node: count, total, minimum and maximum time.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/NodeCounterSensor.h"
#include "sensors/vesk/VfsOperations.h"

namespace {

// The template argument 3 matches the three time columns that follow the count. The element
// numbers given for the four columns lie 50 apart, from 14875 to 15025.
constexpr VfsTableSpec<3> kVfsxSpec{"vesk_vfsx_",
                                    SEMTYPE_QUANTITY,
                                    false,
                                    {"", 14875, 1},
                                    {{"_t", 14925, 1}, {"_tmin", 14975, 1}, {"_tmax", 15025, 1}}};
constexpr auto kVfsxNames = vfsNames(kVfsxSpec);
constexpr auto kVfsxRows = vfsRows(kVfsxSpec, kVfsxNames);
constexpr CounterTable kVfsx{kVfsxRows.rows};
static_assert(uniqueElements(kVfsx) && knownTypes(kVfsx) && readableBlocks(kVfsx), "VeskVFSX table");
// A spec change that alters the record length stops the build until this figure is changed too.
static_assert(recordSize(kVfsx) == 1432, "VeskVFSX record layout changed");

}  // namespace

class SensorVeskVFSX : public NodeCounterSensor {
public:
    SensorVeskVFSX() : NodeCounterSensor(SensorID::VeskVFSX, "kavstat vfssx", kVfsx) {}
    static AbstractSensor* generate() { return new SensorVeskVFSX(); }
};

// Constructed during static initialisation, this object passes on generate, through which the
// sensor is created.
static RegisterSensorGenerator<SensorVeskVFSX> registerSensorVeskVFSX(SensorID::VeskVFSX, SensorVeskVFSX::generate);
