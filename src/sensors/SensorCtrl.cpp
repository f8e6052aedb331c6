/*
 * Handles the controller's life on the main thread: start, sensor creation, configuration reload
 * and stop. A start publishes the configuration, builds the controller, lets a callback fill it
 * with sensors and only then launches the thread, so the sensor list is complete before a second
 * thread sees it. From then on the main thread reaches the running loop through messages on the
 * controller queue, both for changed periods and for the stop. The stop ends the thread first and
 * then either destroys the controller or parks it for the rest of the process, depending on
 * whether the sensor threads have ended.
 */
#include "sensors/SensorCtrl.h"

#include <cerrno>
#include <cstring>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorFactory.h"
#include "sensors/SensorStub.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"
#include "util/LogExcerpt.h"
#include "util/Socket.h"

const Cfg::Configuration* SensorCtrl::config = nullptr;
SensorCtrl* SensorCtrl::sensorCtrl = nullptr;
Thread* SensorCtrl::thread = nullptr;
const char* const SensorCtrl::name = "SensorCtrl";

namespace {

// Controllers kept after a killed stop. Never freed: sensor threads may still
// use them until the process ends.
std::vector<SensorCtrl*>& abandonedControllers() {
    // The list is held through a pointer, so no static destructor runs for it at process exit and
    // it can still be queried then.
    static std::vector<SensorCtrl*>* list = new std::vector<SensorCtrl*>();
    return *list;
}

}  // namespace

// ---------------------------------------------------------------- life

int SensorCtrl::startSensorCtrl(Logger* startLog, const Cfg::Configuration* cfg, const SensorSetup& setup) {
    // A non-null thread marks a running controller. The stop resets it, so a later start is
    // accepted again.
    if (thread != nullptr) return -1;
    // The configuration must be in place before the constructor runs, because opening the
    // collectors reads it.
    config = cfg;
    AbstractSensor::setDaemonConfig(cfg);
    sensorCtrl = new SensorCtrl();
    if (setup) setup(*sensorCtrl);
    thread = new Thread(name, *sensorCtrl, nullptr);
    if (thread->start()) return 0;

    // errno is saved first, as the logging call may overwrite it.
    int err = errno;
    if (startLog != nullptr) startLog->logError("Could not start sensor controller: %s!", strerror(err));
    // The thread object goes before the controller it was built to run. With both pointers null
    // again, a new start can be tried.
    delete thread;
    delete sensorCtrl;
    thread = nullptr;
    sensorCtrl = nullptr;
    return -1;
}

void SensorCtrl::terminateSensorCtrl(Logger* stopLog) {
    if (thread == nullptr) {
        // Without a thread there is nobody to stop or wait for; deleting a null controller does
        // nothing, so a repeated stop is harmless.
        delete sensorCtrl;
        sensorCtrl = nullptr;
        return;
    }
    // A local copy is needed because the static pointer is cleared before the controller's fate is
    // decided.
    SensorCtrl* ctrl = sensorCtrl;
    if (!sendEvent(ctrl->ctrlQueue, sensorShutdownReq, SensorID::Controller)) {
        if (stopLog != nullptr) stopLog->logError("Could not send control message to sensor controller.");
        // The loop will not learn of the stop, so waiting out TERM_TIMEOUT would gain nothing.
        thread->kill();
    } else if (!thread->joinTimed(nullptr, TERM_TIMEOUT)) {
        if (stopLog != nullptr)
            stopLog->logInfo("Thread join failed. Going to kill thread: %s", thread->getName().c_str());
        ctrl->ctrlQueue.close();
        thread->kill();
    }
    delete thread;
    thread = nullptr;
    sensorCtrl = nullptr;
    // Decided by the sensor threads, not by how the controller thread ended. The flag can be read
    // without a lock since that thread no longer runs.
    if (ctrl->sensorThreadsEnded()) {
        // Every sensor thread has answered its shutdown and is ending.
        SensorStub::waitUntilSensorsTerminate();
        delete ctrl;
    } else {
        // A sensor thread that never answered may still be inside its sensor
        // or about to send to the controller queue: keep both.
        abandonedControllers().push_back(ctrl);
    }
}

bool SensorCtrl::sensorThreadsMayRun() { return !abandonedControllers().empty(); }

SensorCtrl::SensorCtrl(Logger* logTo)
    : logger(name),
      log(logTo != nullptr ? logTo : &logger),
      socketTimeout(60),
      reportNextConnectionError(true),
      errBuf{},
      numPkts(0),
      ipfixPacket{},
      ipfixTemplatePacket{},
      sensorLogPkt{},
      blasterTimeOut(0),
      blasterTimeDelta(0),
      logTemplateID(0),
      delayInitialPoll(true),
      registeredSensors(0),
      stopping(false),
      stopReplyDeadline(0),
      stopFlushDeadline(0),
      allSensorsStopped(false),
      inExportPass(false) {
    // Sensor threads push to this queue; the controller is destroyed only
    // after they have ended (or never, when one hangs).
    ctrlQueue.setSignalOutsideLock(true);
    timers.setPhaseAlignment(TIMER_ALIGN_MICROS);
    openCollectors();
    prepareLogPacket();
}

// Deletes what the controller owns: the messages left in the queue, the sensor blocks and the
// collector sockets. No sensor thread may be running any more, as it could still use its block or
// push to the queue.
SensorCtrl::~SensorCtrl() {
    // Messages that came after the loop ended are dropped with the queue.
    ctrlQueue.close();
    sensorMsgHdr* msg = nullptr;
    while (ctrlQueue.popFront(&msg, nullptr) == 0) delete msg;
    for (SensorCtrlBlock* cb : sensors) delete cb;
    sensors.clear();
    for (Socket* sock : outputSockets) delete sock;
    outputSockets.clear();
}

// Fills the constant parts of the log message; export time, sequence number and text start as
// zero. The lengths must add up: a 16-byte message header, a template set of 4 + 4 + 8 = 16 bytes
// and a data set of 4 + 252 = 256 bytes give 288.
void SensorCtrl::prepareLogPacket() {
    IPFIXSensorLogPkt& p = sensorLogPkt;
    p.ipfixHdr.flow_version = htons(IPFIX_FLOW_VERSION);
    p.ipfixHdr.length = htons(sizeof(IPFIXSensorLogPkt));
    p.ipfixHdr.export_time = 0;
    p.ipfixHdr.flow_sequence = 0;
    p.ipfixHdr.domainId = htonl(42);
    p.tmplSet.set_id = htons(IPFIX_SET_TEMPLATE);
    p.tmplSet.set_len = htons(sizeof(IPFIX_Set) + sizeof(IPFIX_Temp) + sizeof(FieldSpecifier));
    p.tmplRecHdr.template_id = htons(logTemplateID);
    p.tmplRecHdr.field_count = htons(1);
    // The enterprise bit tells the collector that an enterprise number follows the field length,
    // which is why the specifier takes 8 bytes instead of 4.
    p.tmpl.fieldType = htons(107 | ENTERPRISE_ID_BIT);
    p.tmpl.fieldLen = htons(LOGFLOW_DATALEN);
    p.tmpl.enterprise_id = htonl(ENTERPRISE_ID_Orvane);
    // Must equal the template ID above, as a collector finds the layout of a data set through its
    // set ID.
    p.dataSet.set_id = htons(logTemplateID);
    p.dataSet.set_len = htons(sizeof(IPFIX_Set) + LOGFLOW_DATALEN);
    std::memset(p.logMsg, 0, sizeof p.logMsg);
}

// ---------------------------------------------------------------- sensors

AbstractSensor* SensorCtrl::getSensorByName(const std::string& sensorName, int32_t period, std::string filter) {
    AbstractSensor* sensor = SensorFactory::createSensor(sensorName);
    if (sensor == nullptr) {
        log->logError("Unknown sensor %s in configuration.", logExcerpt(sensorName).c_str());
        log->logError(
            "Please check that the sensor name is correct, or if this is a generic sensor "
            "(protocols), make sure that the sensor configuration includes the entry: "
            "type = \"Generic\" ");
        return nullptr;
    }

    // Only 1 to 9 are raised: a period of 5 is reported as 5 and then runs as 10. Values below 1
    // pass through and keep the sensor's own period.
    if (sensorName == SensorID::sensorNames[SensorID::VeskQoS] && period >= 1 && period <= 9) {
        log->logWarning(
            "Sensor VeskQoS started with a smaller than the minimum allowed period, %d secs "
            "instead of 10, using 10 instead",
            period);
        period = 10;
    }
    // The factor is widened before multiplying, since a day is 86400000000 microseconds and does
    // not fit 32 bits.
    if (period >= 1) {
        sensor->setPollPeriod(static_cast<uint64_t>(period) * ONE_SEC_IN_MICROSECONDS);
        if (sensorName == SensorID::sensorNames[SensorID::VeskDiskCap] && period < 86400)
            log->logWarning(
                "Sensor group VeskDiskCap, VeskPoolCap and VeskInodeCap started with a smaller "
                "than the recommended period, %d secs instead of 86400",
                period);
    }

    // Read back from the sensor, so the log shows its own default when no period was given.
    uint64_t pp = sensor->getPollPeriod();
    if (pp < ONE_SEC_IN_MICROSECONDS)
        log->logInfo("Allocated sensor %s with *FAST_MODE* turned on", sensorName.c_str());
    else
        log->logInfo("Allocated sensor %s with reporting period %d sec", sensorName.c_str(),
                     static_cast<int>(pp / ONE_SEC_IN_MICROSECONDS));
    sensor->setFilter(std::move(filter));
    return sensor;
}

bool SensorCtrl::addSensor(AbstractSensor* sensor, sensorQueue_t* queue) {
    if (sensor == nullptr) return false;
    // SensorIDs must be unique, because the lookup returns the first block that matches and a
    // second one would be unreachable.
    if (findSensorByID(sensor->getSensorID()) != nullptr) return false;
    if (!sensor->isValid()) {
        log->logError("Sensor %s refused: its metric table is invalid", sensor->getName().c_str());
        return false;
    }
    std::string reason;
    if (!SensorCtrlBlock::fitsExport(*sensor, &reason)) {
        log->logError("Sensor %s refused: %s", sensor->getName().c_str(), reason.c_str());
        return false;
    }
    // From here the block belongs to the controller and is deleted in its destructor.
    sensors.push_back(new SensorCtrlBlock(sensor, queue));
    return true;
}

SensorCtrlBlock* SensorCtrl::findSensorByID(SensorID::SensorID sid) {
    for (SensorCtrlBlock* cb : sensors)
        if (cb->sensor->getSensorID() == sid) return cb;
    return nullptr;
}

SensorCtrlBlock* SensorCtrl::findBlockByName(const std::string& sensorName) const {
    for (SensorCtrlBlock* cb : sensors)
        if (cb->sensor->getName() == sensorName) return cb;
    return nullptr;
}

void SensorCtrl::dumpSensorPeriod() {
    for (SensorCtrlBlock* cb : sensors)
        log->logDebug("dumpSensorPeriod: Sensor %s has period %d sec.", cb->sensor->getName().c_str(),
                      static_cast<int>(cb->sensor->getPollPeriod() / ONE_SEC_IN_MICROSECONDS));
}

// ---------------------------------------------------------------- reload

void SensorCtrl::updateSensorPeriod(const Cfg::Configuration& newCfg) {
    // Without a sensor list nothing changes, and sensors missing from the list keep their period.
    const Cfg::ParamVec* entries = nullptr;
    if (!newCfg.getParamStore().getParamStoreVec(Cfg::SENSORS, entries)) return;
    for (const Cfg::ParamValStore* entry : *entries) {
        std::string sensorName;
        int period = 0;
        // An entry without a period is left as it runs, as at start-up.
        if (!entry->getString(Cfg::SENSNAME, sensorName) || !entry->getInt(Cfg::SENSPERIOD, period)) continue;
        if (period < 0) {
            log->logWarning("updateSensorPeriod: period value for sensor %s is negative. Set to 0.",
                            sensorName.c_str());
            period = 0;
        }
        // The configuration knows sensors by name, and only those created at start-up have a
        // block; a newly listed sensor is passed over.
        SensorCtrlBlock* cb = findBlockByName(sensorName);
        if (cb == nullptr) continue;
        AbstractSensor* sensor = cb->sensor;
        // Compared in whole seconds, the unit of the configuration, so 2500000 microseconds count
        // as 2.
        uint64_t oldPeriod = sensor->getPollPeriod() / ONE_SEC_IN_MICROSECONDS;
        if (static_cast<uint64_t>(period) == oldPeriod) continue;
        if (oldPeriod == 0)
            log->logInfo(
                "updateSensorPeriod: Sensor %s has period 0 sec. We try to reactivate it by "
                "configuration reload.",
                sensorName.c_str());
        if (period == 0)
            log->logInfo(
                "updateSensorPeriod: Sensor %s has period %d sec. We deactivate it by removing "
                "the event timer.",
                sensorName.c_str(), static_cast<int>(oldPeriod));
        // The period is stored before the event is sent, so that the controller thread finds the
        // new value when it handles the event. The timers belong to that thread and are not
        // touched here.
        sensor->setPollPeriod(static_cast<uint64_t>(period) * ONE_SEC_IN_MICROSECONDS);
        if (sendEvent(ctrlQueue, sensorUpdatePeriod, sensor->getSensorID()))
            log->logInfo("updateSensorPeriod: change period value for sensor %s from %d to %d sec", sensorName.c_str(),
                         static_cast<int>(oldPeriod), period);
        else
            log->logWarning("updateSensorPeriod: could not send update event for sensor %s.", sensorName.c_str());
    }
}

// An atomic store, so it may run while sensor threads read the flag, and no message to the
// controller is needed.
void SensorCtrl::updateSensorRemoteFSmonitor(bool monitor) { AbstractSensor::monRemoteFs.store(monitor); }
