// Per file operation of this node: count, total, minimum and maximum time.
#include "sensors/SensorFactory.h"
#include "sensors/vesk/VfsOperations.h"

namespace {

constexpr VfsTableSpec kVfsx{"vesk_vfsx_",
                         SEMTYPE_QUANTITY,
                         false,
                         {"", 14875, 1},
                         {{"_t", 14925, 1}, {"_tmin", 14975, 1}, {"_tmax", 15025, 1}},
                         3};
static_assert(vfsElementsUnique(kVfsx), "an element id is used twice");
static_assert(vfsRecordSize(kVfsx) == 1432, "record layout changed");

}  // namespace

class SensorVeskVFSX : public VfsOperationSensor {
public:
    SensorVeskVFSX() : VfsOperationSensor(SensorID::VeskVFSX, "kavstat vfssx", kVfsx) {}
    static AbstractSensor* generate() { return new SensorVeskVFSX(); }
};

static RegisterSensorGenerator<SensorVeskVFSX> registerSensorVeskVFSX(SensorID::VeskVFSX, SensorVeskVFSX::generate);
