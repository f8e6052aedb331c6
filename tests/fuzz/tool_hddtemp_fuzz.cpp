// The disk temperature sensor: a fuzzed /proc/diskstats chooses the disks,
// then a stand-in temperature tool prints the input's second text for each.
#include <chrono>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/HDDTempParser.h"
#include "sensors/linux/SensorHDDTemp.h"

KELVO_FUZZ_TARGET(tool_hddtemp) {
    // The sensor wants its tool set-user-ID, as the real one is installed.
    static const fuzz::FakeTool tool("hddtemp", 04755);
    static const fuzz::ScratchFile diskstats("hddtemp-diskstats");
    fuzz::useFixedHostName();
    std::vector<std::string_view> parts = fuzz::splitPolls(data, size, 2);
    const std::string_view reply = parts.size() > 1 ? parts[1] : std::string_view();
    HDDTemp::parseTemperature(reply);

    // One tool run per disk per poll: many disks only make the input slow.
    size_t disks = 0;
    fuzz::forEachInputLine(parts[0], [&](std::string_view line) {
        std::string name;
        if (HDDTemp::isMeasuredDisk(line, name)) ++disks;
    });
    if (disks > 8) return 0;

    diskstats.write(parts[0]);
    tool.output().write(reply);
    const std::string binDir = tool.path().substr(0, tool.path().rfind('/') + 1);
    SensorHDDTemp sensor(diskstats.path(), {binDir}, std::chrono::milliseconds(5000));
    sensor.setLogger(std::make_unique<fuzz::QuietLogger>());
    if (sensor.init() != 0) return 0;
    for (const std::string& name : sensor.getDiskNames()) FUZZ_CHECK(HDDTemp::isPlainDeviceName(name));
    fuzz::checkDataSets(sensor, sensor.getMetricData());
    sensor.shutdown();
    return 0;
}
