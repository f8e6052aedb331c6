/*
 * Turns the parsed configuration into sensors handed to the controller. A blaster block takes
 * precedence and replaces the whole sensor list with one synthetic sensor. Otherwise each list
 * entry passes the singleton election, then the period check, and is built as a generic sensor or
 * by its name. A refused entry does not stop the ones after it.
 */
#include "sensors/SensorList.h"

#include "sensors/AbstractSensor.h"
#include "sensors/GenericSensorMeta.h"
#include "sensors/NeighbourSensors.h"
#include "sensors/SensorCtrl.h"
#include "sensors/SingletonElection.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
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
    // Preset so that a block without a type selects the metric blaster; an unsupported type falls
    // back to it too, after an error line.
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
        if (type != METRIC_BLASTER) log.logError("Blaster type \"%s\" not supported, using metric blaster.", type.c_str());
        sensor = ctrl.getSensorByName(SensorID::sensorNames[SensorID::Blaster], 0, "");
    }
    if (sensor != nullptr) {
        // Period 0, because the pace comes from the pause given to setBlasterMode below.
        sensor->setPollPeriod(0);
        if (!ctrl.addSensor(sensor, nullptr)) delete sensor;
    }
    int pause = 0;
    block.getInt(Cfg::BLASTERPERIOD, pause);
    int64_t timeOut = pause;
    // The pause is in microseconds and at least 1: a missing value, 0 or -5 becomes 1, while 250
    // stays 250.
    if (timeOut < 1) {
        log.logError("Blaster mode: setting timeout to 1 us!");
        timeOut = 1;
    }
    ctrl.setBlasterMode(timeOut, step);
    for (Socket* sock : ctrl.getOutputSockets()) {
        sock->checkConnection(-1);
        if (!sock->isConnected()) sock->connectSync();
    }
}

}  // namespace

// Whether the identifier is taken is looked up before the add, so a refusal for another reason is
// not reported as a duplicate. After a false return the sensor is gone and the caller must not
// touch its pointer.
bool addConfiguredSensor(SensorCtrl& ctrl, AbstractSensor* sensor, Logger& log, const std::string& sensorName,
                         bool generic) {
    // addSensor also refuses sensors the export cannot carry (and says so).
    const bool taken = ctrl.findSensorByID(sensor->getSensorID()) != nullptr;
    if (ctrl.addSensor(sensor, nullptr)) return true;
    if (taken && generic)
        log.logWarning("Could not add generic sensor %s - duplicate entry in config file?", sensorName.c_str());
    else if (taken)
        log.logWarning("Could not add sensor %s - duplicate entry in config file?", sensorName.c_str());
    delete sensor;
    return false;
}

void SensorCtrl::parseSensorConfig() {
    const Cfg::ParamValStore& cfg = config->getParamStore();
    const Cfg::ParamVec* blocks = nullptr;
    if (cfg.getParamStoreVec(Cfg::BLASTERMODE, blocks)) {
        startBlasterMode(*this, *blocks->front(), *log);
        return;
    }
    if (!cfg.getParamStoreVec(Cfg::SENSORS, blocks)) return;

    GenericMetaSchema metaSchema;
    // One election object serves the whole list, so its settings are fetched once, not per entry.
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
        // The election runs before the period check, so a singleton entry this node does not win
        // is skipped without the "disabled" line, whatever its period.
        if (SingletonElection::isSingletonRestrict(restrict) &&
            !election.electsThisNode(sensorName, restrict, hostname))
            continue;
        if (period <= 0) {
            log->logInfo("Sensor %s disabled: reporting period is 0", sensorName.c_str());
            continue;
        }
        entry->getString(Cfg::SENSTYPE, type);
        // The type is compared in lower case, so "Generic" matches as well. Any other type is not
        // used here: the sensor is then chosen by name alone.
        if (tolowerstr(type) == GENERIC_TYPE) {
            createGenericSensor(metaSchema.definitions(), metaSchema.emptyValues(), entry, sensorName, period);
            continue;
        }
        AbstractSensor* sensor = getSensorByName(sensorName, period, filter);
        // The result can be ignored, since a refused sensor has already been deleted.
        if (sensor != nullptr) addConfiguredSensor(*this, sensor, *log, sensorName, false);
    }
}
