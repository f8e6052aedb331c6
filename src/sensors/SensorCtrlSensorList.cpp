// SensorCtrl's creation of the configured sensors: the sensors list with the
// singleton election and blaster mode, and generic sensors from their meta
// files (whose checks stay pure in GenericSensorMeta).
#include <climits>

#include "sensors/AbstractSensor.h"
#include "sensors/GenericSensorMeta.h"
#include "sensors/NeighbourSensors.h"
#include "sensors/SensorCtrl.h"
#include "sensors/SingletonElection.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
#include "util/LogExcerpt.h"
#include "util/Socket.h"
#include "util/string_util.h"

namespace {

const char* const GENERIC_TYPE = "generic";
const char* const METRIC_BLASTER = "metric";
const char* const TOP_PROC_BLASTER = "top-proc";
// Steps of the sensor threads' logical clock in blaster mode, milliseconds.
constexpr uint64_t METRIC_BLASTER_STEP = 1000;
constexpr uint64_t TOP_PROC_BLASTER_STEP = 10000;

// One synthetic sensor, polled again a fixed pause after every reply; the
// collectors are connected before the first poll.
void startBlasterMode(SensorCtrl& ctrl, const Cfg::ParamValStore& block, Logger& log) {
    log.logWarning("Blaster mode - all other sensors are disabled!");
    std::string type = METRIC_BLASTER;
    block.getString(Cfg::BLASTERTYPE, type);
    AbstractSensor* sensor = nullptr;
    uint64_t step = METRIC_BLASTER_STEP;
    if (type == TOP_PROC_BLASTER) {
        sensor = createBlasterTopProcSensor();
        step = TOP_PROC_BLASTER_STEP;
        // A build without it would otherwise run silently and export nothing.
        if (sensor == nullptr)
            log.logError("Unknown sensor %s in configuration.", SensorID::sensorNames[SensorID::Blaster].c_str());
    } else {
        if (type != METRIC_BLASTER)
            log.logError("Blaster type \"%s\" not supported, using metric blaster.", logExcerpt(type).c_str());
        sensor = ctrl.getSensorByName(SensorID::sensorNames[SensorID::Blaster], 0, "");
    }
    if (sensor != nullptr) {
        sensor->setPollPeriod(0);
        if (!ctrl.addSensor(sensor, nullptr)) delete sensor;
    }
    int pause = 0;
    block.getInt(Cfg::BLASTERPERIOD, pause);
    int64_t timeOut = pause;
    if (timeOut < 1) {
        log.logError("Blaster mode: setting timeout to 1 us!");
        timeOut = 1;
    }
    ctrl.setBlasterMode(timeOut, step);
    // A collector that drops connects would hold the start (and a stop) for minutes.
    const int connectWaitMs = ctrl.getSocketTimeout() > INT_MAX / 1000 ? INT_MAX : ctrl.getSocketTimeout() * 1000;
    for (Socket* sock : ctrl.getOutputSockets()) {
        sock->checkConnection(connectWaitMs);
        if (!sock->isConnected()) sock->connectSync();
    }
}

// Hands a created sensor to the controller. When the controller refuses it,
// the sensor is destroyed; a refusal because its identifier is taken is
// logged as a duplicate entry. True when added.
bool addConfiguredSensor(SensorCtrl& ctrl, AbstractSensor* sensor, Logger& log, const std::string& sensorName,
                         bool generic) {
    // addSensor also refuses sensors the export cannot carry (and says so).
    const bool taken = ctrl.findSensorByID(sensor->getSensorID()) != nullptr;
    if (ctrl.addSensor(sensor, nullptr)) return true;
    if (taken && generic)
        log.logWarning("Could not add generic sensor %s - duplicate entry in config file?",
                       logExcerpt(sensorName).c_str());
    else if (taken)
        log.logWarning("Could not add sensor %s - duplicate entry in config file?", logExcerpt(sensorName).c_str());
    delete sensor;
    return false;
}

// " a b c": each name preceded by one blank, escaped for the log.
template <class Names, class NameOf>
std::string blankPrefixed(const Names& names, NameOf nameOf) {
    std::string text;
    for (const auto& item : names) text += " " + logExcerpt(nameOf(item));
    return text;
}

}  // namespace

void SensorCtrl::parseSensorConfig() {
    const Cfg::ParamValStore& cfg = config->getParamStore();
    const Cfg::ParamVec* blocks = nullptr;
    if (cfg.getParamStoreVec(Cfg::BLASTERMODE, blocks)) {
        startBlasterMode(*this, *blocks->front(), *log);
        return;
    }
    if (!cfg.getParamStoreVec(Cfg::SENSORS, blocks)) return;

    GenericMetaSchema metaSchema;
    SingletonElection election(*log, SingletonElection::processSettings());
    std::string hostname;
    cfg.getString(Cfg::HOSTNAME, hostname);
    for (const Cfg::ParamValStore* entry : *blocks) {
        std::string sensorName, filter, restrict, type;
        int period = 0;  // an entry without a period is off
        entry->getString(Cfg::SENSNAME, sensorName);
        entry->getInt(Cfg::SENSPERIOD, period);
        entry->getString(Cfg::SENSFILTER, filter);
        entry->getString(Cfg::SENSRESTRICT, restrict);
        if (SingletonElection::isSingletonRestrict(restrict) &&
            !election.electsThisNode(sensorName, restrict, hostname))
            continue;
        if (period < 0) {
            // Taken as 0, as a reload takes it, but said as the wrong value it is.
            log->logWarning("Sensor %s disabled: reporting period %d is negative, taken as 0",
                            logExcerpt(sensorName).c_str(), period);
            continue;
        }
        if (period == 0) {
            log->logInfo("Sensor %s disabled: reporting period is 0", logExcerpt(sensorName).c_str());
            continue;
        }
        entry->getString(Cfg::SENSTYPE, type);
        if (tolowerstr(type) == GENERIC_TYPE) {
            createGenericSensor(metaSchema.definitions(), metaSchema.emptyValues(), entry, sensorName, period);
            continue;
        }
        AbstractSensor* sensor = getSensorByName(sensorName, period, filter);
        if (sensor != nullptr) addConfiguredSensor(*this, sensor, *log, sensorName, false);
    }
}

void SensorCtrl::createGenericSensor(const Cfg::ParamDefStore* defStore,
                                     const Cfg::ParamValStore* kelvoSensorMetasStore, const Cfg::ParamValStore* cfg,
                                     const std::string& sensorName, int period) {
    const std::string path = genericMetaFilePath(config->getParamStore(), sensorName);
    Cfg::ParamValStore startValues(*kelvoSensorMetasStore);
    Cfg::Configuration meta(*defStore, startValues);
    // The reader's detailed messages go to standard output, not to the log.
    StdOutLogger console;
    if (!meta.loadConfigFile(path, &console)) {
        log->logWarning("Failed to read meta file %s", logExcerpt(path).c_str());
        return;
    }
    GenericSensorSpec spec;
    std::vector<GenericMetaMessage> messages;
    const bool valid = buildGenericSensorSpec(meta.getParamStore(), *cfg, path, sensorName, spec, messages);
    writeLogLines(*log, messages);
    if (!valid) return;

    // The name and the proxy values come from the configuration.
    const std::string shownName = logExcerpt(sensorName);
    const char* n = shownName.c_str();
    log->logInfo("Generic sensorName:\t%s\n\tsensorID:\t%d\n\tperiod:\t%d", n, spec.sensorID, period);
    log->logInfo("\tproxy cmd:%s,args:%s and subcmd:%s", logExcerpt(spec.proxyCmd).c_str(),
                 logExcerpt(spec.proxyArgs).c_str(), logExcerpt(spec.subCmd).c_str());
    log->logInfo("\tkey components: %s",
                 blankPrefixed(spec.keyNames, [](const std::string& k) { return k.c_str(); }).c_str());
    log->logInfo("\tmetrics: %s",
                 blankPrefixed(spec.metrics, [](const MetricsMetadata& r) { return r.metricName; }).c_str());

    const std::vector<uint32_t> rowCounts = {static_cast<uint32_t>(spec.metrics.size())};
    AbstractSensor* sensor = ::createGenericSensor(sensorName, spec.sensorID, spec.metrics, rowCounts, spec.proxyCmd,
                                                   spec.proxyArgs, spec.subCmd);
    if (sensor == nullptr) {
        log->logError("Could not create generic sensor %s", n);
        return;
    }
    sensor->setPollPeriod(static_cast<uint64_t>(period) * 1000000ULL);
    log->logInfo("Allocated generic sensor %s with reporting period %d sec", n, period);
    addConfiguredSensor(*this, sensor, *log, sensorName, true);
}
