/*
 * Turns a sensor's metric table into what the exporter needs, and supplies the node and cluster
 * names for the records. The constructor derives the template fields, in host byte order, and the
 * metadata records, in network byte order, from the same rows, then splits the records into one
 * data set per virtual sensor. A bad table does not throw: it is logged and clears valid. The
 * configuration and the host name source are static, so a change reaches all sensors at their next
 * getNodeID call.
 */
#include "sensors/AbstractSensor.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "sensors/VeskPaths.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
#include "util/FNV1AHash.h"
#include "util/LogExcerpt.h"
#include "util/LoggerBackend.h"
#include "util/SmallFile.h"

const char* const CLUSTER_CFG_NAME_KEY = "clusterName";

namespace {
// The cluster configuration is a few lines; more is read no further.
constexpr std::size_t kMaxClusterCfgBytes = 1024 * 1024;
}  // namespace

std::atomic<bool> AbstractSensor::monRemoteFs(true);
std::atomic<const Cfg::Configuration*> AbstractSensor::daemonConfig(nullptr);
std::atomic<AbstractSensor::hostname_fn_t> AbstractSensor::hostNameSource(::gethostname);

namespace {

// The metadata template: name, element ID, type, length, semantic.
const std::vector<FieldSpecifier> kMetaDataDef = {
    {meta_metric_name, MAX_METRIC_NAME_LEN, ENTERPRISE_ID_Orvane},
    {information_element, 2, ENTERPRISE_ID_Orvane},
    {meta_metric_type, 2, ENTERPRISE_ID_Orvane},
    {meta_metric_len, 2, ENTERPRISE_ID_Orvane},
    {meta_metric_semantic, 2, ENTERPRISE_ID_Orvane},
};

const char kUnknownHostName[] = "..unknown-hostname..";

}  // namespace

AbstractSensor::AbstractSensor(SensorID::SensorID sid, const metaMetricsData_t* metaDef,
                               uint32_t totMetaDefSize, const uint32_t* perSensorSizes,
                               uint32_t virtSensors, uint64_t pollPeriod)
    : periodInMicroSecs(pollPeriod),
      sensorID(sid),
      numVirtSensors(virtSensors),
      timerID(0),
      metaDataDef(kMetaDataDef),
      log(new LoggerStub(SensorID::sensorNames[sid])),
      firstRun(true),
      sourceOK(true),
      sourcePrevOK(true),
      clusterCfgFile(veskPaths().clusterCfgFile),
      valid(true) {
    if (!SensorID::isValid(sid)) {
        log->logError("Sensor identifier %u is outside the name table", static_cast<unsigned>(sid));
        valid = false;
    }
    // A null pointer is turned into an empty range, so the assigns below do no arithmetic on it
    // with a nonzero count. The checks further down then clear valid.
    if (metaDef == nullptr) totMetaDefSize = 0;
    if (perSensorSizes == nullptr) virtSensors = 0;
    metaData.assign(metaDef, metaDef + totMetaDefSize);
    perVirtSensorMetaDefSize.assign(perSensorSizes, perSensorSizes + virtSensors);

    metricsDef.reserve(metaData.size());
    for (MetricsMetadata& row : metaData) {
        // The template field has to be taken before the htons calls, as it stays in host order.
        // From then on the numbers in metaData are in wire order and need ntohs before use.
        metricsDef.push_back({row.metricID, row.metricLen, ENTERPRISE_ID_Orvane});
        row.metricID = htons(row.metricID);
        row.metricType = htons(row.metricType);
        row.metricLen = htons(row.metricLen);
        row.metricSemantic = htons(row.metricSemantic);
    }

    // A table whose counts do not add up is cut to the rows it has, so no
    // metadata data set points past the table.
    uint64_t rowSum = 0;
    for (uint32_t v = 0; v < virtSensors; ++v) {
        // Example: 5 rows with sizes 3 and 4. The first set gets rows 0 to 2; the second starts at
        // 3 and is cut from 4 rows to 2, which clears valid. The 64-bit sum cannot wrap when large
        // sizes are added.
        uint32_t start = static_cast<uint32_t>(std::min<uint64_t>(rowSum, totMetaDefSize));
        uint32_t rows = std::min(perVirtSensorMetaDefSize[v], totMetaDefSize - start);
        rowSum += perVirtSensorMetaDefSize[v];
        if (rows != perVirtSensorMetaDefSize[v] || rows == 0) valid = false;
        perVirtSensorMetaDefSize[v] = rows;
        // The data sets point into metaData's storage, so that vector must not be resized after
        // this.
        metaDataSet.push_back({rows, static_cast<uint32_t>(sizeof(MetricsMetadata)),
                               rows > 0 ? &metaData[start] : nullptr});
    }
    if (rowSum != totMetaDefSize || virtSensors != numVirtSensors || virtSensors == 0) valid = false;
    if (!valid) {
        log->logError("Inconsistent metric table: %u rows, %u virtual sensors", totMetaDefSize,
                      numVirtSensors);
    }
}

AbstractSensor::~AbstractSensor() = default;

const std::string& AbstractSensor::getName() const { return SensorID::sensorNames[sensorID]; }

const std::vector<FieldSpecifier>* AbstractSensor::getMetricDataDef() const { return &metricsDef; }

uint32_t AbstractSensor::getNumFields(uint32_t virtSensor) const {
    return virtSensor < perVirtSensorMetaDefSize.size() ? perVirtSensorMetaDefSize[virtSensor] : 0;
}

void AbstractSensor::setFilter(std::string f) {
    filter = std::move(f);
    log->logDebug("Set filter to %s", filter.c_str());
}

void AbstractSensor::setLogger(std::unique_ptr<Logger> newLog) {
    // Ignoring null keeps the present logger, since log is used without a check.
    if (newLog != nullptr) log = std::move(newLog);
}

void AbstractSensor::setHostNameSource(hostname_fn_t fn) {
    // Null restores gethostname, so getNodeID can call the source without a check.
    hostNameSource.store(fn != nullptr ? fn : ::gethostname);
}

char* AbstractSensor::safeStrncpy(char* dest, const char* src, size_t n) {
    if (n == 0) return dest;
    // strncpy also zero-fills up to n, so no old bytes remain behind a short name.
    strncpy(dest, src, n);
    dest[n - 1] = '\0';
    return dest;
}

uint32_t AbstractSensor::getNodeID(char* hostname, uint32_t len) {
    if (hostname == nullptr || len == 0) return FNV1AHash32(hostname, 0);
    memset(hostname, 0, len);

    std::string configured;
    const Cfg::Configuration* cfg = daemonConfig.load();
    if (cfg != nullptr && cfg->getParamStore().getString(Cfg::HOSTNAME, configured) &&
        !configured.empty()) {
        safeStrncpy(hostname, configured.c_str(), len);
    } else if (hostNameSource.load()(hostname, len) != 0) {
        // A replacement source must set errno when it fails, because this test decides whether its
        // bytes are kept.
        if (errno == ENAMETOOLONG) {
            hostname[len - 1] = '\0';  // keep the truncated name
        } else {
            memset(hostname, 0, len);  // the failed call may have left bytes behind
            // A short field gets a cut placeholder: with len 10 it holds "..unknown" and a NUL.
            safeStrncpy(hostname, kUnknownHostName, std::min<size_t>(len, sizeof(kUnknownHostName)));
        }
    }
    // The hash covers the zero padding, so it depends on the field width too.
    return FNV1AHash32(hostname, len);
}

bool AbstractSensor::getLocalClusterName(std::string& name) {
    // A name found earlier is kept, so the file is read again only while name is empty.
    if (!name.empty()) return true;

    std::string text;
    // Asking for one byte above the limit lets the size check tell a longer file from one that
    // just fills it.
    if (!readSmallFile(clusterCfgFile, kMaxClusterCfgBytes + 1, text)) {
        sourceOK = false;
        // Logs on the first run or when the previous state was good, so a lasting failure does not
        // fill the log. Neither flag is updated here.
        if (firstRun || sourcePrevOK) {
            log->logError("Can not read config file %s", clusterCfgFile.c_str());
        }
        return false;
    }
    // A line cut by the size limit could give a cut name: it is not read.
    if (text.size() > kMaxClusterCfgBytes) text.erase(text.rfind('\n', kMaxClusterCfgBytes - 1) + 1);

    std::string value;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        log->logDebug("cfgLine: %s", logExcerpt(line).c_str());
        std::istringstream words(line);
        std::string key;
        std::string word;
        // The key must be the whole first word and the first match wins. "clusterName alpha beta"
        // gives "alpha"; a line with the key alone is passed over and the search goes on.
        if ((words >> key >> word) && key == CLUSTER_CFG_NAME_KEY) {
            value = word;
            break;
        }
    }

    if (!value.empty()) {
        name = value;
        log->logInfo("Using cluster name %s", logExcerpt(name).c_str());
        return true;
    }
    sourceOK = false;
    if (firstRun || sourcePrevOK) {
        log->logError("Can not find %s in config file %s.", CLUSTER_CFG_NAME_KEY,
                      clusterCfgFile.c_str());
    }
    return false;
}
