// The InfiniBand sensor: a stand-in status tool prints the input's first text;
// every counter file of port 1 of device mlx5_0 holds its second text.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTarget.h"
#include "sensors/linux/IBStatusParser.h"
#include "sensors/linux/SensorInfiniband.h"

namespace {

// Writes text into every counter file the sensor may read for mlx5_0 port 1.
void writeCounters(const SensorInfiniband& sensor, std::string_view text) {
    fuzz::scratchSubdir("ib/mlx5_0/ports/1/counters");
    fuzz::scratchSubdir("ib/mlx5_0/ports/1/counters_ext");
    const dataSet_t* meta = sensor.getMetaData();
    const MetricsMetadata* rows = static_cast<const MetricsMetadata*>(meta->data);
    for (uint32_t i = 0; i < meta->numSets; ++i) {
        if (ntohs(rows[i].metricType) == DT_STRING || ntohs(rows[i].metricType) == DT_METRIC_KEY_96) continue;
        const std::string name(rows[i].metricName, strnlen(rows[i].metricName, sizeof rows[i].metricName));
        fuzz::ScratchFile("ib/mlx5_0/ports/1/counters/" + name).write(text);
        fuzz::ScratchFile("ib/mlx5_0/ports/1/counters_ext/" + name + "_64").write(text);
    }
}

}  // namespace

KELVO_FUZZ_TARGET(tool_ibstatus) {
    static const fuzz::FakeTool tool("ibstatus");
    static const std::string root = fuzz::scratchSubdir("ib");
    fuzz::useFixedHostName();
    std::vector<std::string_view> parts = fuzz::splitPolls(data, size, 2);
    IBStatus::PortMap ports;
    IBStatus::parse(parts[0], ports, nullptr);
    for (const auto& port : ports) FUZZ_CHECK(IBStatus::isSafeDeviceName(port.first.first));

    tool.output().write(parts[0]);
    SensorInfiniband sensor(tool.path(), root, std::chrono::milliseconds(5000));
    sensor.setLogger(std::make_unique<fuzz::QuietLogger>());
    writeCounters(sensor, parts.size() > 1 ? parts[1] : std::string_view("12345\n"));
    sensor.init();
    fuzz::checkDataSets(sensor, sensor.getMetricData());
    sensor.shutdown();
    return 0;
}
