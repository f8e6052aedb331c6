#include "sensors/linux/SensorInfiniband.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "sensors/SensorFactory.h"
#include "sensors/KeyedRecord.h"
#include "sensors/LineScanner.h"
#include "sensors/RecordWriter.h"
#include "util/FdHandle.h"
#include "util/Logger.h"

const char* const SensorInfiniband::ibstatusTool = "/usr/sbin/ibstatus";
const char* const SensorInfiniband::sysfsRoot = "/sys/class/infiniband";

namespace {

// Per-port counter directories below the sysfs root and the device's port.
const char* const COUNTERS_DIR = "counters";
const char* const COUNTERS_EXT_DIR = "counters_ext";

const MetricsMetadata metas[] = {
    {"node", node_name, DT_STRING, 64, SEMTYPE_IDENTIFIER},
    {"sensor", sensor_name, DT_STRING, 36, SEMTYPE_IDENTIFIER},
    {"netdev_name", 10100, DT_STRING, 32, SEMTYPE_IDENTIFIER},
    {"metric_key", metric_key, DT_METRIC_KEY_96, 12, SEMTYPE_KEY},
    {"excessive_buffer_overrun_errors", 10120, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"link_downed", 10121, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"link_error_recovery", 10122, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"local_link_integrity_errors", 10123, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_rcv_constraint_errors", 10124, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_rcv_data", 10125, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_rcv_errors", 10126, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_rcv_packets", 10127, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_rcv_remote_physical_errors", 10128, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_rcv_switch_relay_errors", 10129, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_xmit_constraint_errors", 10130, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_xmit_data", 10131, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_xmit_discards", 10132, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"port_xmit_packets", 10133, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"symbol_error", 10134, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
    {"VL15_dropped", 10135, DT_UINT_64, 8, SEMTYPE_TOTALCOUNTER},
};
const uint32_t sensorSize[] = {20};
constexpr size_t FIRST_COUNTER_ROW = 4;
constexpr size_t NUM_COUNTERS = 16;

// The counters that also exist as 64-bit files ("<name>_64" in counters_ext).
const std::vector<std::string> metrics_64 = {"port_rcv_data", "port_rcv_packets", "port_xmit_data",
                                             "port_xmit_packets"};

static_assert(sizeof(metas) / sizeof(metas[0]) == FIRST_COUNTER_ROW + NUM_COUNTERS, "one row per counter");
using SensorData = SensorInfiniband::SensorData;
static_assert(offsetof(SensorData, metricKey) == 132 && offsetof(SensorData, counters) == 144,
              "record fields follow the metric table");

// One unsigned decimal number at the start of a small file.
bool readNumberFile(const std::string& path, uint64_t& value) {
    FdHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buf[64];
    ssize_t n;
    do {
        n = read(fd.get(), buf, sizeof(buf));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    LineScanner scan(std::string_view(buf, static_cast<size_t>(n)));
    return scan.readU64(value);
}

}  // namespace

static RegisterSensorGenerator<SensorInfiniband> registerSensorInfiniband(SensorID::Infiniband,
                                                                          SensorInfiniband::generate);

AbstractSensor* SensorInfiniband::generate() { return new SensorInfiniband(); }

SensorInfiniband::SensorInfiniband(const std::string& toolPath, const std::string& rootPath,
                                   std::chrono::milliseconds timeLimit)
    : AbstractSensor(SensorID::Infiniband, metas, 20, sensorSize, 1, 1000000),
      ibMetricDataSet{0, 0, nullptr},
      nodeName{},
      nodeID(0),
      ibstatusPath(toolPath),
      sysfsRootPath(rootPath),
      runner(timeLimit) {}

SensorInfiniband::~SensorInfiniband() = default;

int32_t SensorInfiniband::init() {
    nodeID = getNodeID(nodeName, sizeof(nodeName));
    return populateIBDevMap() ? 0 : -1;
}

bool SensorInfiniband::populateIBDevMap() {
    if (access(ibstatusPath.c_str(), R_OK | X_OK) != 0) {
        log->logError("populateIBDevMap: unable to execute %s", ibstatusPath.c_str());
        return false;
    }
    std::string listing;
    CommandRunner::Status status = runner.run({ibstatusPath}, listing);
    if (status == CommandRunner::Status::TimedOut) {
        log->logError("%s did not finish within %lld ms", ibstatusPath.c_str(),
                      static_cast<long long>(runner.getTimeLimit().count()));
    }
    if (status != CommandRunner::Status::Ok) return false;
    return IBStatus::parse(listing, ibMap, log.get());
}

bool SensorInfiniband::getIBCounter(const std::string& ibDev, uint32_t port, const char* dir,
                                    const std::string& file, uint64_t* valPtr) const {
    std::string path = sysfsRootPath + "/" + ibDev + "/ports/" + std::to_string(port) + "/" + dir + "/" + file;
    uint64_t value = 0;
    if (!readNumberFile(path, value)) return false;
    storeBigEndian(*valPtr, value);
    return true;
}

const dataSet_t* SensorInfiniband::getMetricData() {
    ibMetricDataSet.numSets = 0;
    if (!populateIBDevMap()) return &ibMetricDataSet;
    ibMetricData.clear();
    for (const auto& [port, portName] : ibMap) {
        // Zero-filled: a counter whose files cannot be read is sent as 0.
        SensorData& rec = ibMetricData.emplace_back();
        fillKeyedRecordHead(rec, rec.deviceName, portName, nodeName, nodeID, getName(), SensorID::Infiniband);
        for (size_t i = 0; i < NUM_COUNTERS; ++i) {
            const std::string name = metas[FIRST_COUNTER_ROW + i].metricName;
            bool has64 = std::find(metrics_64.begin(), metrics_64.end(), name) != metrics_64.end();
            if (has64 && getIBCounter(port.first, port.second, COUNTERS_EXT_DIR, name + "_64", &rec.counters[i]))
                continue;
            getIBCounter(port.first, port.second, COUNTERS_DIR, name, &rec.counters[i]);
        }
    }
    ibMetricDataSet = {static_cast<uint32_t>(ibMetricData.size()), sizeof(SensorData), ibMetricData.data()};
    return &ibMetricDataSet;
}
