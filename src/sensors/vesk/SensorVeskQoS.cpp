#include "sensors/vesk/SensorVeskQoS.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "sensors/ClusterKeySet.h"
#include "sensors/DecimalText.h"
#include "sensors/RecordWriter.h"
#include "sensors/SensorFactory.h"
#include "sensors/VeskPaths.h"
#include "sensors/vesk/TarqInfo.h"
#include "util/string_util.h"

namespace {

// The value columns in record order, with the warning for a row that lacks one.
struct ValueColumn {
    const char* field;
    const char* metric;
    const char* missing;
};
const ValueColumn kValueColumns[] = {
    {"iops", "vesk_qos_iops", "Missing iops value for filesystem %s"},
    {"ioql", "vesk_qos_ioql", "Missing ioql value for filesystem %s"},
    {"qsdl", "vesk_qos_qsdl", "Missing qsdl for filesystem %s"},
    {"et", "vesk_qos_et", "Missing et value for filesystem %s"},
    {"MBs", "vesk_qos_mbs", "Missing MBs value for filesystem %s"},
    {"maxIOPS", "vesk_qos_maxiops", "Missing maxIOPS value for filesystem %s"},
    {"maxMBS", "vesk_qos_maxmbs", "Missing maxMBS value for filesystem %s"},
    {"nNodes", "vesk_qos_nnodes", "Missing nNodes value for filesystem %s"},
};
constexpr uint16_t kFirstValueElement = 14850;
const std::string kStatsPrefix = "kavqos:stats:";
constexpr int64_t kListRefreshSeconds = 3600;

const std::vector<MetricsMetadata>& qosRows() {
    static const std::vector<MetricsMetadata> rows = [] {
        std::vector<MetricsMetadata> r = {
            metricRow("vesk_cluster_name", vesk_clustername, DT_STRING, 64, SEMTYPE_IDENTIFIER),
            metricRow("sensor", sensor_name, DT_STRING, MAX_SENSOR_NAME_LEN, SEMTYPE_IDENTIFIER),
            metricRow("vesk_fs_name", 13005, DT_STRING, 64, SEMTYPE_IDENTIFIER),
            metricRow("vesk_diskpool_name", 13006, DT_STRING, 64, SEMTYPE_IDENTIFIER),
            metricRow("vesk_qos_class_name", 13011, DT_STRING, 64, SEMTYPE_IDENTIFIER),
            metricRow("vesk_fset_name", 13007, DT_STRING, 64, SEMTYPE_IDENTIFIER),
            metricRow("metric_key", metric_key, DT_METRIC_KEY_96, METRIC_KEY_LEN, SEMTYPE_KEY),
        };
        uint16_t element = kFirstValueElement;
        for (const ValueColumn& c : kValueColumns)
            r.push_back(metricRow(c.metric, element++, DT_UINT_64, 8, SEMTYPE_QUANTITY));
        return r;
    }();
    return rows;
}
const uint32_t& qosRowCount() {
    static const uint32_t count = static_cast<uint32_t>(qosRows().size());
    return count;
}

const char kNotManager[] = "this node is not a manager of an QoS filesystem, therefore nothing to send";

const std::string* fieldOf(const VeskCapParser::Record& row, const char* name) {
    auto it = row.find(name);
    return it == row.end() ? nullptr : &it->second;
}

}  // namespace

static_assert(sizeof(SensorVeskQoS::VeskQoSData) == 432, "QoS record is 432 bytes");

SensorVeskQoS::SensorVeskQoS()
    : AbstractSensor(SensorID::VeskQoS, qosRows().data(), qosRowCount(), &qosRowCount(), 1, 1000000),
      random([] {
          std::srand(static_cast<unsigned>(std::time(nullptr)));
          return std::rand();
      }),
      clock(TarqInfo::monotonicSeconds) {
    metricDataSet = {0, sizeof(VeskQoSData), nullptr};
    lastUpdate = clock();
}

void SensorVeskQoS::setClock(SecondsFn fn) {
    clock = std::move(fn);
    lastUpdate = clock();
}

int32_t SensorVeskQoS::init() {
    // Spreads the nodes' hourly list refreshes over ten seconds.
    randomOffset = random() % 10;
    return commands.acquire() ? 0 : -1;
}

int32_t SensorVeskQoS::shutdown() {
    commands.release();
    return 0;
}

bool SensorVeskQoS::readNodeData() {
    const std::string& path = veskPaths().nodeDataFile;
    std::ifstream file(path);
    if (!file) {
        const std::string reason = "Can not read CFGR node data file " + path;
        // A poll in the sensor's first second tells it even after an earlier loss.
        if (!sourcePrevOK && lastUpdate == clock()) log->logError("%s", reason.c_str());
        ladder.fail(*log, reason);
        return false;
    }
    std::string line;
    std::getline(file, line);
    log->logDebug("%s: %s", path.c_str(), line.c_str());
    split(line, ":", std::back_inserter(veskNodeData), 0);
    log->logInfo("Using CFGR node data: %s", line.c_str());
    return true;
}

void SensorVeskQoS::refreshFsList(int64_t now) {
    log->logInfo("refreshing QoS filesystem list (random refresh offset %lld seconds) ...",
                 static_cast<long long>(randomOffset));
    qosFsNames.clear();
    std::unique_ptr<Lines> reply = commands.executeCmd("kavqosfslist");
    std::vector<VeskCapParser::Record> rows;
    std::string error;
    veskCapParser.parseCmdInput(reply.get(), rows, error);
    if (!error.empty()) ladder.fail(*log, "Error parsing  kavqosfslist output: " + error);
    for (const VeskCapParser::Record& row : rows) {
        const std::string* fs = fieldOf(row, "qosLocalFileSystem");
        if (!fs) continue;
        qosFsNames.push_back(*fs);
        log->logInfo("this node is manager of QoS filesystem %s, adding the filesystem to the QoS filesystems list",
                     fs->c_str());
    }
    lastUpdate = now;
}

void SensorVeskQoS::queryStats(const std::string& fs, uint32_t seconds,
                               std::vector<VeskCapParser::Record>& allResults) {
    std::unique_ptr<Lines> reply = commands.executeCmd("zexlsqos:" + fs + ":" + std::to_string(seconds));
    if (reply) {
        Lines kept;
        for (std::string& line : *reply) {
            if (line.compare(0, kStatsPrefix.size(), kStatsPrefix) != 0) continue;
            // The parser drops the line feed anyway; the log line must not carry it.
            if (line.back() == '\n') line.pop_back();
            log->logDebug("zexlsqos %s stats record: %s", fs.c_str(), line.c_str());
            kept.push_back(std::move(line));
        }
        reply->swap(kept);
    }
    std::vector<VeskCapParser::Record> rows;
    std::string error;
    veskCapParser.parseCmdInput(reply.get(), rows, error);
    if (!error.empty()) {
        // The poll is spoilt while any file system fails, but each one's
        // outage is told once, whatever the others do meanwhile.
        sourceOK = false;
        if (failingStats.insert(fs).second) log->logError("Error parsing  zexlsqos output: %s", error.c_str());
        return;
    }
    failingStats.erase(fs);
    for (VeskCapParser::Record& row : rows) {
        auto inserted = row.emplace("filesystem", fs);
        if (!inserted.second)
            log->logWarning("adding filesystem name %s to zexlsqos output failed, field filesystem already exists "
                            "with value; %s",
                            fs.c_str(), inserted.first->second.c_str());
        allResults.push_back(std::move(row));
    }
}

bool SensorVeskQoS::fillRecord(const VeskCapParser::Record& row, VeskQoSData& rec, ClusterKeySet& keys) {
    rec = VeskQoSData{};
    putName(rec.veskClusterName, veskClusterName);
    putName(rec.sensorName, getName());
    const std::string* fs = fieldOf(row, "filesystem");
    if (!fs) {
        log->logWarning("Missing filesystem name");
        return false;
    }
    putName(rec.veskFSName, *fs);
    const std::string* pool = fieldOf(row, "pool");
    if (!pool) {
        log->logWarning("Missing pool name for filesystem %s", rec.veskFSName);
        return false;
    }
    putName(rec.veskPoolName, *pool);
    const std::string* qosClass = fieldOf(row, "class");
    if (!qosClass) {
        log->logWarning("Missing class name for filesystem %s", rec.veskFSName);
        return false;
    }
    putName(rec.veskQoSClassName, *qosClass);
    // Rows of the reserved share name no fileset.
    const std::string* fset = fieldOf(row, "fset");
    putName(rec.veskFilesetName, fset ? *fset : std::string("reserved"));
    const KeyChain chain =
        KeyChain(rec.veskFSName).then(rec.veskPoolName).then(rec.veskQoSClassName).then(rec.veskFilesetName);
    const uint32_t id = keys.claim(chain.value(), [&] {
        log->logError("Hash collision in sensor %s while computing metric key for: %s %s", getName().c_str(),
                      rec.veskFSName, rec.veskPoolName);
    });
    rec.metricKey = makeMetricKey(hashNameField(rec.veskClusterName), id, SensorID::VeskQoS);
    for (size_t i = 0; i < sizeof kValueColumns / sizeof kValueColumns[0]; ++i) {
        const std::string* value = fieldOf(row, kValueColumns[i].field);
        if (!value) {
            log->logWarning(kValueColumns[i].missing, rec.veskFSName);
            return false;
        }
        storeBigEndian(rec.values[i], DecimalText::unsignedValue(*value));
    }
    return true;
}

const dataSet_t* SensorVeskQoS::getMetricData() {
    sourceOK = true;
    metricDataSet.numSets = 0;
    // A missing cluster name is logged by the lookup and leaves the ladder as it was.
    if (!getLocalClusterName(veskClusterName)) return &metricDataSet;
    log->logDebug("veskClusterName = %s", veskClusterName.c_str());
    if (pollRecords()) ladder.succeed(*log);
    ladder.endPoll();
    return &metricDataSet;
}

bool SensorVeskQoS::pollRecords() {
    if (veskNodeData.empty() && !readNodeData()) return false;
    if (!commands.available()) {
        ladder.fail(*log, "No kavdf command stub, no metrics to report.");
        return false;
    }
    const int64_t now = clock();
    if (qosFsNames.empty() || lastUpdate + randomOffset + kListRefreshSeconds < now) refreshFsList(now);
    if (qosFsNames.empty()) {
        ladder.failQuietly(*log, kNotManager);
        return false;
    }

    const uint32_t seconds = static_cast<uint32_t>(getPollPeriod() / 1000000);
    std::vector<VeskCapParser::Record> allResults;
    for (const std::string& fs : qosFsNames) queryStats(fs, seconds, allResults);
    log->logDebug("allResults.size(): %lu", static_cast<unsigned long>(allResults.size()));
    if (allResults.empty()) {
        ladder.failQuietly(*log, kNotManager);
        return false;
    }

    if (qosMetricData.size() != allResults.size()) qosMetricData.assign(allResults.size(), VeskQoSData{});
    metricDataSet.data = qosMetricData.data();
    ClusterKeySet keys;
    uint32_t complete = 0;
    // An abandoned row leaves its slot to the next row.
    for (const VeskCapParser::Record& row : allResults)
        if (fillRecord(row, qosMetricData[complete], keys)) ++complete;
    for (uint32_t i = complete; i < qosMetricData.size(); ++i) qosMetricData[i] = VeskQoSData{};
    metricDataSet.numSets = complete;
    log->logDebug("number of complete data set: %us", complete);
    if (complete == 0) {
        sourceOK = false;
        log->logError("No stats results received from zexlsqos, no metrics to report.");
    }
    return sourceOK;  // false too while one file system's statistics fail
}

static RegisterSensorGenerator<SensorVeskQoS> registerSensorVeskQoS(SensorID::VeskQoS, SensorVeskQoS::generate);
