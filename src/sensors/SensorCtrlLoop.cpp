#include "sensors/SensorCtrl.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sensors/AbstractSensor.h"
#include "sensors/SensorStub.h"
#include "sensors/veskCfgCmds/SensorDefaultConfig.h"
#include "util/Configuration.h"

// The controller thread: its loop, the messages of the sensor threads and
// the poll timers.

namespace {

constexpr uint64_t ONE_HOUR_MICROS = 3600ULL * ONE_SEC_IN_MICROSECONDS;

// Initial delay of the first poll by period (microseconds), longest first.
struct DelayStep {
    uint64_t minPeriod;  // the step applies from this period on
    uint64_t delay;      // 0 = a third of the period
};
constexpr DelayStep INITIAL_DELAY_LADDER[] = {
    {86400000000ULL, 10800ULL * ONE_SEC_IN_MICROSECONDS},  // one day or more
    {43200000000ULL, 7200ULL * ONE_SEC_IN_MICROSECONDS},   // 12 hours to a day
    {10800000000ULL, 3600ULL * ONE_SEC_IN_MICROSECONDS},   // 3 to 12 hours
    {ONE_HOUR_MICROS, 0},                                  // 1 to 3 hours: p / 3
};

// Messages taken in one wake-up before the timers get their turn.
constexpr int MAX_MESSAGES_PER_WAKEUP = 256;

void sleepMicros(int64_t micros) {
    if (micros <= 0) return;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(micros / 1000000);
    ts.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// States in which a sensor thread still waits for its shutdown request.
bool awaitsShutdown(const SensorCtrlBlock& cb) {
    return !cb.shutdownRequested &&
           (cb.runState == sensorStarted || cb.runState == sensorOperating || cb.runState == sensorInitFailed);
}

const Cfg::ParamValStore* configStore() {
    return SensorCtrl::config != nullptr ? &SensorCtrl::config->getParamStore() : nullptr;
}

}  // namespace

int64_t SensorCtrl::monotonicMicros() {
    const timeval now = TimerList<SensorCtrlBlock*>::monotonicNow();
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// ---------------------------------------------------------------- loop

void* SensorCtrl::run(void*) {
    startSensorThreads();
    runLoop();
    return nullptr;
}

void SensorCtrl::startSensorThreads() {
    const bool blaster = isBlasterMode();
    for (SensorCtrlBlock* cb : sensors) {
        log->logInfo("Executing sensor: %s", cb->sensor->getName().c_str());
        cb->threadStarted =
            SensorStub::executeSensor(*cb->sensor, ctrlQueue, blaster ? SensorStub::BLASTER_CLOCK_START : 0,
                                      blaster ? blasterTimeDelta : 0) == 0;
    }
}

void SensorCtrl::runLoop() {
    delayInitialPoll = true;
    if (const Cfg::ParamValStore* store = configStore()) store->getFlag(Cfg::DELAY_INITIAL_POLL, delayInitialPoll);
    registeredSensors = 0;

    for (;;) {
        const int64_t now = monotonicMicros();
        const int64_t timerWait = timers.empty() ? -1 : std::max<int64_t>(timers.getWaitTime(), 0);
        const ReplyWait::Wait wait = replyWait.next(now, earlierWait(timerWait, stopWaitLeft(now)));
        sensorMsgHdr* msg = nullptr;
        int rc = waitForWork(msg, wait);
        if (rc > 0) {
            // A queue closed by the stop ends the loop as planned; any other
            // result is the error number of the failed wait itself.
            if (!sensorQueue_t::closedResult(rc)) log->logError("Msg receive failed: %d %s", rc, strerror(rc));
            break;
        }
        replyWait.wokeAt(monotonicMicros());
        const bool leave = rc == 0 && drainQueue(msg);
        exportHeldReplies();
        sendCollectorQueues();
        if (leave) {
            allSensorsStopped = true;
            break;
        }
        // Only now: the replies just exported point into the sensors' buffers,
        // which their shutdown frees.
        if (stopping) shutDownAnsweredSensors();
        firePollTimers();
    }

    ctrlQueue.close();
    timers.clear();
    for (SensorCtrlBlock* cb : sensors) cb->sensor->setTimerID(0);
    // Leaving the collectors counts what each loses and is bounded by the
    // stop's flush time: a kill of this thread at the stop limit waits for it.
    int cancelState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    finishCollectorQueues();
    pthread_setcancelstate(cancelState, nullptr);
}

bool SensorCtrl::drainQueue(sensorMsgHdr* msg) {
    // Bounded, so that a flood of messages cannot starve the timers.
    for (int taken = 1; msg != nullptr; ++taken) {
        const bool leave = handleMessage(*msg);
        delete msg;
        if (leave) return true;
        msg = nullptr;
        if (taken < MAX_MESSAGES_PER_WAKEUP && getMsg(ctrlQueue, msg, 0) != 0) msg = nullptr;
    }
    return false;
}

void SensorCtrl::exportHeldReplies() {
    if (heldReplies.empty()) return;
    // At the stop one by one, without a pass: a batch that fails as a whole
    // would not tell whose sample it lost.
    if (!stopping) beginExportPass();
    for (const HeldReply& reply : heldReplies) exportReply(*reply.block, reply.exportTime, reply.data);
    if (!stopping) endExportPass();
    heldReplies.clear();
}

void SensorCtrl::exportReply(SensorCtrlBlock& cb, uint32_t exportTime, const dataSet_t* data) {
    if (!stopping) {
        prepareIPFIXPacket(&cb, exportTime, data);
        return;
    }
    std::vector<bool> missed;
    prepareIPFIXPacket(&cb, exportTime, data, &missed);
    // Lost only when no collector took it.
    const bool lost = std::find(missed.begin(), missed.end(), false) == missed.end();
    // A collector whose queue counted the sample (dropped in its run) tells
    // it in the run's line: the sample is named once.
    for (size_t i = 0; i < missed.size(); ++i)
        if (missed[i] && !collectorQueues[i].sampleLost())
            log->logError("Sensor %s answered its last poll, but the collector at %s could not take it at the stop%s",
                          cb.sensor->getName().c_str(), collectorText(*outputSockets[i]).c_str(),
                          lost ? ": its sample is lost" : "");
}

void SensorCtrl::firePollTimers() {
    size_t requests = 0;
    timers.fireDueWithin(TIMER_COALESCE_MICROS, [this, &requests](SensorCtrlBlock* cb) {
        const uint32_t before = cb->dataReqsOut;
        onPollDue(*cb);
        if (cb->dataReqsOut > before) ++requests;
    });
    replyWait.requestsSent(monotonicMicros(), requests);
}

bool SensorCtrl::handleMessage(sensorMsgHdr& msg) {
    switch (msg.command) {
        case sensorStartedEvent:
            onRegistered(static_cast<const sensorRegisterMsg&>(msg));
            return false;
        case sensorInitRep:
            onInitReply(msg);
            return false;
        case sensorGetDataRep:
            onDataReply(static_cast<const sensorDataRepMsg&>(msg));
            return false;
        case sensorStatusRep:
            onStatusReply(static_cast<const sensorStatusRepMsg&>(msg));
            return false;
        case sensorShutdownReq:
            return onStopRequest();
        case sensorShutdownRep:
            return onShutdownReply(msg);
        case sensorUpdatePeriod:
        case sensorUpdateRemoteFSmonitor:
            onPeriodUpdate(msg);
            return false;
        default:
            return false;
    }
}

void SensorCtrl::onRegistered(const sensorRegisterMsg& msg) {
    SensorCtrlBlock* cb = findSensorByID(msg.sensorID);
    if (cb == nullptr) return;
    ++registeredSensors;
    cb->sensorQueue = msg.sensorQueue;
    // A thread that registers after the stop began is stopped at once.
    if (stopping) {
        requestShutdown(*cb);
        return;
    }
    cb->runState = sensorStarted;
    if (!sendRequest(*cb->sensorQueue, sensorInitReq))
        sendLogMsg(0, "Could not send init request to sensor %s: its queue is closed",
                   cb->sensor->getName().c_str());
}

void SensorCtrl::onInitReply(const sensorMsgHdr& msg) {
    SensorCtrlBlock* cb = findSensorByID(msg.sensorID);
    // Only a sensor waiting for its init answer; one shutting down stays down.
    if (cb == nullptr || cb->runState != sensorStarted) return;
    if (msg.repCode != 0) {
        sendLogMsg(0, "Initialization of sensor %s failed with reply code %d", cb->sensor->getName().c_str(),
                   msg.repCode);
        return;
    }
    cb->runState = sensorOperating;
    if (isBlasterMode())
        blasterStep(*cb);
    else
        armPollTimer(*cb);
}

void SensorCtrl::onDataReply(const sensorDataRepMsg& msg) {
    SensorCtrlBlock* cb = findSensorByID(msg.sensorID);
    if (cb == nullptr) return;
    if (cb->dataReqsOut > 0)
        --cb->dataReqsOut;
    else
        sendLogMsg(0, "Received more data replies than requested  from sensor %s", cb->sensor->getName().c_str());
    if (!cb->pendingRequests.empty()) cb->pendingRequests.pop_front();

    replyWait.replyCame();
    dataRequestAnswered(*cb);
    // A poll answered after the shutdown request (the stop gave up waiting
    // for it): the sensor may have freed the records by now.
    if (cb->runState == sensorShuttingDown || cb->runState == sensorStopped) return;

    // Exported when any virtual sensor has records; the empty ones then send
    // their header-only message.
    bool hasRecords = false;
    for (uint32_t v = 0; msg.data != nullptr && v < cb->sensor->getNumVirtualSensors(); ++v)
        hasRecords = hasRecords || msg.data[v].numSets != 0;
    const uint32_t exportTime = static_cast<uint32_t>((msg.curTime + 500) / 1000);
    if (!hasRecords) {
        if (isBlasterMode()) blasterStep(*cb);
        return;
    }
    if (isBlasterMode()) {
        // The next request follows at once and refills the records: export now.
        exportReply(*cb, exportTime, msg.data);
        blasterStep(*cb);
        return;
    }
    heldReplies.push_back({cb, exportTime, msg.data});
}

void SensorCtrl::onStatusReply(const sensorStatusRepMsg& msg) {
    SensorCtrlBlock* cb = findSensorByID(msg.sensorID);
    if (cb == nullptr) return;
    cb->status = msg.status;
    // A failed poll is answered with a status reply: it answers the data request.
    bool answersDataRequest = !cb->pendingRequests.empty() && cb->pendingRequests.front();
    if (!cb->pendingRequests.empty()) cb->pendingRequests.pop_front();
    if (answersDataRequest && cb->dataReqsOut > 0) --cb->dataReqsOut;
    if (answersDataRequest) {
        replyWait.replyCame();
        dataRequestAnswered(*cb);
    }

    const sensorStatus& st = msg.status;
    if (st.errCode != 0)
        sendLogMsg(0,
                   "Error on sensor %s. Error code: %d, number of reports %d, time of first report: %lu time "
                   "of most recent report: %lu",
                   cb->sensor->getName().c_str(), st.errCode, static_cast<int>(st.numReports),
                   static_cast<unsigned long>(st.firstTimeStamp), static_cast<unsigned long>(st.curTimeStamp));
    else
        sendLogMsg(0,
                   "Sensor %s reports no error despite slow response, number of reports %d, time of first "
                   "report: %lu time of most recent report: %lu",
                   cb->sensor->getName().c_str(), static_cast<int>(st.numReports),
                   static_cast<unsigned long>(st.firstTimeStamp), static_cast<unsigned long>(st.curTimeStamp));

    if (answersDataRequest && isBlasterMode()) blasterStep(*cb);
}

// No more polls from here on; the shutdown requests follow once the loop
// has exported what came in (shutDownAnsweredSensors).
bool SensorCtrl::onStopRequest() {
    if (!stopping) {
        const int64_t now = monotonicMicros();
        stopReplyDeadline = now + STOP_REPLY_WAIT_MICROS;
        stopFlushDeadline = now + STOP_FLUSH_MICROS;
    }
    stopping = true;
    return readyToLeave();
}

void SensorCtrl::shutDownAnsweredSensors() {
    const bool waitOver = monotonicMicros() >= stopReplyDeadline;
    for (SensorCtrlBlock* cb : sensors) {
        if (!awaitsShutdown(*cb)) continue;
        if (cb->dataReqsOut > 0) {
            if (!waitOver) continue;
            // A poll still waiting for a shared proxy sent nothing: the stop,
            // not the limit, takes its sample.
            if (!cb->sensor->pollWaitsForTurn())
                sendLogMsg(0, "Sensor %s did not answer its last poll within the stop limit: its sample is lost",
                           cb->sensor->getName().c_str());
        }
        requestShutdown(*cb);
    }
}

int64_t SensorCtrl::stopWaitLeft(int64_t now) const {
    if (!stopping) return -1;
    for (const SensorCtrlBlock* cb : sensors)
        if (awaitsShutdown(*cb) && cb->dataReqsOut > 0) return std::max<int64_t>(stopReplyDeadline - now, 0);
    return -1;
}

bool SensorCtrl::onShutdownReply(const sensorMsgHdr& msg) {
    if (SensorCtrlBlock* cb = findSensorByID(msg.sensorID)) {
        cb->runState = sensorStopped;
        log->logInfo("Sensor has stopped: %s", cb->sensor->getName().c_str());
    }
    --registeredSensors;
    return readyToLeave();
}

// Every registered sensor has answered its shutdown and no started thread is
// still to register (it would be left running inside a destroyed controller).
bool SensorCtrl::readyToLeave() const {
    if (registeredSensors > 0) return false;
    for (const SensorCtrlBlock* cb : sensors)
        if (cb->threadStarted && cb->runState == sensorInit) return false;
    return true;
}

void SensorCtrl::onPeriodUpdate(const sensorMsgHdr& msg) {
    SensorCtrlBlock* cb = findSensorByID(msg.sensorID);
    // Blaster mode polls after every answer: a timer beside it would report
    // the sensor slow while its one request is out.
    if (cb == nullptr || isBlasterMode()) return;
    AbstractSensor& sensor = *cb->sensor;
    uint64_t period = sensor.getPollPeriod();
    if (sensor.getTimerID() != 0) {
        timers.remove(sensor.getTimerID());
        sensor.setTimerID(0);
    }
    if (period != 0) sensor.setTimerID(timers.addPeriodicEvent(0, period, cb));
}

void SensorCtrl::onPollDue(SensorCtrlBlock& cb) {
    if (stopping || cb.runState != sensorOperating || cb.sensorQueue == nullptr) return;
    if (cb.dataReqsOut < MAX_OUTSTANDING_REQUESTS) {
        sendDataRequest(cb);
        return;
    }
    if (cb.sensor->getPollPeriod() <= ONE_SEC_IN_MICROSECONDS) {
        // No status request at such a period, but the skipped poll is told,
        // once for the episode (a steady line would flood the log).
        if (cb.latePollEpisode.dueWhileOut() == LatePollEpisode::Event::Began)
            log->logWarning("getData in %s took more than %8.6f seconds", cb.sensor->getName().c_str(),
                            static_cast<double>(cb.sensor->getPollPeriod()) / ONE_SEC_IN_MICROSECONDS);
        return;
    }
    const char* sensorName = cb.sensor->getName().c_str();
    sendLogMsg(0, "sensor %s slow to respond. Too many outstanding data requests.", sensorName);
    if (sendRequest(*cb.sensorQueue, sensorStatusReq))
        cb.pendingRequests.push_back(false);
    else
        sendLogMsg(0, "Could not send status request to %s: its queue is closed", sensorName);
}

uint64_t SensorCtrl::getInitialDelay(uint64_t period, const std::string& sensorName) {
    uint64_t delay = 0;
    for (const DelayStep& step : INITIAL_DELAY_LADDER) {
        if (period >= step.minPeriod) {
            delay = step.delay != 0 ? step.delay : period / 3;
            break;
        }
    }
    if (delay != 0)
        log->logInfo("Set initial delay time for sensor %s to %d seconds", sensorName.c_str(),
                     static_cast<int>(delay / ONE_SEC_IN_MICROSECONDS));
    return delay;
}

void SensorCtrl::armPollTimer(SensorCtrlBlock& cb) {
    AbstractSensor& sensor = *cb.sensor;
    // A reload may have armed a timer before the init answer came.
    if (sensor.getTimerID() != 0) {
        timers.remove(sensor.getTimerID());
        sensor.setTimerID(0);
    }
    uint64_t period = sensor.getPollPeriod();
    if (period == 0) return;
    uint64_t delay = delayInitialPoll ? getInitialDelay(period, sensor.getName()) : 0;
    sensor.setTimerID(timers.addPeriodicEvent(delay, period, &cb));
}

void SensorCtrl::sendDataRequest(SensorCtrlBlock& cb) {
    if (sendRequest(*cb.sensorQueue, sensorGetDataReq)) {
        cb.latePollEpisode.requestSent(monotonicMicros());
        ++cb.dataReqsOut;
        cb.pendingRequests.push_back(true);
    } else {
        sendLogMsg(0, "Could not send data request to %s: its queue is closed", cb.sensor->getName().c_str());
    }
}

void SensorCtrl::dataRequestAnswered(SensorCtrlBlock& cb) {
    const uint64_t period = cb.sensor->getPollPeriod();
    if (cb.latePollEpisode.answered(monotonicMicros(), static_cast<int64_t>(period)) != LatePollEpisode::Event::Ended)
        return;
    char answeredAgain[64];
    snprintf(answeredAgain, sizeof answeredAgain, "answered within %8.6f seconds again",
             static_cast<double>(period) / ONE_SEC_IN_MICROSECONDS);
    tellLatePollEpisodeEnd(cb, answeredAgain);
}

void SensorCtrl::tellLatePollEpisodeEnd(const SensorCtrlBlock& cb, const char* how) {
    const unsigned long long skipped = cb.latePollEpisode.skippedPolls();
    const unsigned long long late = cb.latePollEpisode.lateRequests();
    log->logWarning("getData in %s %s; %llu %s skipped in this episode (%llu %s longer than the period)",
                    cb.sensor->getName().c_str(), how, skipped, skipped == 1 ? "poll was" : "polls were", late,
                    late == 1 ? "request took" : "requests took");
}

void SensorCtrl::requestShutdown(SensorCtrlBlock& cb) {
    // Once: a queue that refused it has no thread left to answer.
    cb.shutdownRequested = true;
    // No poll follows: an episode of late polls still open ends here.
    if (cb.latePollEpisode.endAtStop()) tellLatePollEpisodeEnd(cb, "was still late at the stop");
    if (sendRequest(*cb.sensorQueue, sensorShutdownReq))
        cb.runState = sensorShuttingDown;
    else
        sendLogMsg(0, "Could not send shutdown request to sensor %s: its queue is closed", cb.sensor->getName().c_str());
}

// Blaster mode polls again a fixed pause after every answer, without timers.
void SensorCtrl::blasterStep(SensorCtrlBlock& cb) {
    if (stopping || cb.runState != sensorOperating || cb.sensorQueue == nullptr) return;
    sleepMicros(blasterTimeOut);
    sendDataRequest(cb);
}

void SensorCtrl::sendLogMsg(int errNum, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int len = vsnprintf(errBuf, sizeof errBuf, format, args);
    va_end(args);
    if (errNum != 0 && len >= 0 && static_cast<size_t>(len) < sizeof errBuf)
        snprintf(errBuf + len, sizeof errBuf - static_cast<size_t>(len), ": %s (errno %d)", strerror(errNum), errNum);
    log->logError("%s", errBuf);
}
