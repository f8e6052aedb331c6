// The free-space sensor reading a fuzzed listing of the free-space tool,
// printed by a stand-in tool, with a mount-point filter.
#include <chrono>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/SensorDiskFree.h"

KELVO_FUZZ_TARGET(tool_df) {
    static const fuzz::FakeTool tool("df");
    fuzz::useFixedHostName();
    tool.output().write(std::string_view(reinterpret_cast<const char*>(data), size));
    SensorDiskFree sensor(tool.path(), std::chrono::milliseconds(5000));
    sensor.setLogger(std::make_unique<fuzz::QuietLogger>());
    sensor.setFilter("mountPoint=/dev/shm|/run/.*");
    if (sensor.init() != 0) return 0;
    fuzz::checkDataSets(sensor, sensor.getMetricData());
    sensor.shutdown();
    return 0;
}
