#ifndef KELVO_TESTS_SENSORS_SENSORCTRLTESTUTIL_H
#define KELVO_TESTS_SENSORS_SENSORCTRLTESTUTIL_H

// Helpers shared by the controller and export tests: configurations that
// point at loopback collectors, fake sensors with given record sizes, and a
// controller built over them without its thread.

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sensors/SensorCtrl.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "support/WaitUntil.h"
#include "support/fake/CapturingLogger.h"
#include "support/fake/FakeSensor.h"
#include "util/Configuration.h"

namespace ctrltest {

struct ConfigOptions {
    std::vector<std::string> collectorPorts;  // each on 127.0.0.1
    int tcpTimeout = 0;                       // 0 = not configured
    int delayInitialPoll = -1;                // -1 = default, else 0/1
    // (name, period) entries of the sensors list; none = the default list.
    std::vector<std::pair<std::string, int>> sensors;
    bool sensorsWithoutPeriod = false;  // entries carry no period
};

// The daemon's defaults with the given changes.
inline std::unique_ptr<Cfg::Configuration> makeConfig(const ConfigOptions& o) {
    Cfg::SensorDefaultConfig defaults;
    Cfg::ParamValStore values(defaults.get_KelvoSensorsConfig());
    for (size_t i = 0; i < o.collectorPorts.size(); ++i) {
        Cfg::ParamValStore block;
        block.putStr(Cfg::COLHOST, "127.0.0.1");
        block.putStr(Cfg::COLPORT, o.collectorPorts[i]);
        if (i == 0)
            values.putStore(Cfg::COLLECTORS, block);
        else
            values.appendStore(Cfg::COLLECTORS, block);
    }
    if (o.collectorPorts.empty()) {
        Cfg::ParamVec* list = nullptr;
        if (values.getStoreVecForUpdate(Cfg::COLLECTORS, list)) {
            for (Cfg::ParamValStore* s : *list) delete s;
            list->clear();
        }
    }
    if (o.tcpTimeout != 0) values.putInt(Cfg::SENSORTCPTIMEOUT, o.tcpTimeout);
    if (o.delayInitialPoll >= 0) values.putFlag(Cfg::DELAY_INITIAL_POLL, o.delayInitialPoll != 0);
    for (size_t i = 0; i < o.sensors.size(); ++i) {
        Cfg::ParamValStore block;
        block.putStr(Cfg::SENSNAME, o.sensors[i].first);
        if (!o.sensorsWithoutPeriod) block.putInt(Cfg::SENSPERIOD, o.sensors[i].second);
        if (i == 0)
            values.putStore(Cfg::SENSORS, block);
        else
            values.appendStore(Cfg::SENSORS, block);
    }
    return std::unique_ptr<Cfg::Configuration>(
        new Cfg::Configuration(Cfg::SensorDefaultConfig::get_KelvoSensorsDefinition(), values));
}

// A loopback port on which nothing listens (bound, then closed).
inline std::string closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return std::to_string(ntohs(a.sin_port));
}

// A metric table of node name, sensor name and metric key followed by
// `extraRows` rows whose lengths bring each record to recLen bytes (the
// last row takes the rest). Element IDs of the extra rows start at firstId.
inline std::vector<MetricsMetadata> tableWithRecordLength(uint32_t recLen, uint32_t extraRows = 1,
                                                          uint16_t firstId = 20001) {
    std::vector<MetricsMetadata> rows = {
        {"node", node_name, DT_STRING, MAX_NODE_NAME_LEN, SEMTYPE_IDENTIFIER},
        {"sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER},
        {"metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY},
    };
    uint32_t left = recLen - (MAX_NODE_NAME_LEN + MAX_SENSOR_NAME_LEN + METRIC_KEY_LEN);
    for (uint32_t i = 0; i < extraRows; ++i) {
        uint32_t len = i + 1 < extraRows ? 8 : left;
        MetricsMetadata row{};
        std::string rowName = "value_" + std::to_string(i);
        rowName.copy(row.metricName, sizeof row.metricName - 1);
        row.metricID = static_cast<uint16_t>(firstId + i);
        row.metricType = len == 8 ? DT_UINT_64 : DT_STRING;
        row.metricLen = static_cast<uint16_t>(len);
        row.metricSemantic = len == 8 ? SEMTYPE_QUANTITY : SEMTYPE_IDENTIFIER;
        rows.push_back(row);
        left -= len;
    }
    return rows;
}

// The fake sensor's usual layout (node, sensor, key, one u64: 120 bytes).
inline std::vector<MetricsMetadata> fakeTable() { return tableWithRecordLength(120); }
inline FakeSensor* newFake(SensorID::SensorID sid) { return new FakeSensor(sid, fakeTable(), {4}); }

// Two virtual sensors of four rows each: fakeTable() (120-byte records), then
// one of 150-byte records.
inline std::vector<MetricsMetadata> twoVirtualSensorTable() {
    std::vector<MetricsMetadata> table = fakeTable();
    std::vector<MetricsMetadata> second = tableWithRecordLength(150, 1, 20101);
    table.insert(table.end(), second.begin(), second.end());
    return table;
}

// `count` records of recLen bytes; every byte tells its record and position.
inline std::vector<uint8_t> makeRecords(uint32_t count, uint32_t recLen, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * recLen);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i / recLen * 7 + i % recLen);
    return bytes;
}

inline std::string asString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Bounded polling: waitUntil(pred, limit).
using testsupport::waitUntil;

// Number of captured lines of that severity that contain `part`.
inline size_t countContaining(const CapturingLogger& log, LogNameSpace::ErrorSeverity severity,
                              const std::string& part) {
    size_t n = 0;
    for (const CapturingLogger::Line& l : log.lines())
        if (l.severity == severity && l.text.find(part) != std::string::npos) ++n;
    return n;
}

inline std::string logText(const CapturingLogger& log) {
    std::string text;
    for (const CapturingLogger::Line& l : log.lines()) text += l.text + "\n";
    return text;
}

// The samples the collector lines count as lost: in each, the first number
// followed by " samples".
inline uint32_t samplesCounted(const CapturingLogger& log) {
    uint32_t total = 0;
    for (const CapturingLogger::Line& l : log.lines()) {
        if (l.text.find("Collector at ") == std::string::npos) continue;
        for (size_t at = l.text.find(" samples"); at != std::string::npos; at = l.text.find(" samples", at + 1)) {
            const size_t from = l.text.find_last_not_of("0123456789", at - 1) + 1;
            if (from == at) continue;
            total += static_cast<uint32_t>(std::stoul(l.text.substr(from, at - from)));
            break;
        }
    }
    return total;
}

// Sets SensorCtrl::config for the life of the object.
class ConfigScope {
public:
    explicit ConfigScope(const Cfg::Configuration* cfg) { SensorCtrl::config = cfg; }
    ~ConfigScope() { SensorCtrl::config = nullptr; }
};

}  // namespace ctrltest

#endif
