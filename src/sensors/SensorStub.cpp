#include "sensors/SensorStub.h"

#include <sys/time.h>

#include <mutex>

#include "sensors/AbstractSensor.h"
#include "util/LoggerBackend.h"
#include "util/MemoryRelease.h"
#include "util/PollStop.h"

std::vector<SensorStub*> SensorStub::stubList;

namespace {
// Guards stubList: stubs are started by the controller thread, a test may
// wait for them from another.
std::mutex stubListMutex;
}  // namespace

SensorStub::SensorStub(AbstractSensor& s, sensorQueue_t& ctrl, uint64_t logicalTimeStart,
                       uint32_t logicalTimeDelta, LoggerStub* log)
    : sensor(s),
      thread(nullptr),
      status{},
      ctrlQueue(ctrl),
      logicalTimeMillis(logicalTimeStart),
      logicalTimeMillisDelta(logicalTimeDelta),
      logger(log) {
    // The queue is destroyed only after the controller thread has ended.
    sensorQueue.setSignalOutsideLock(true);
}

SensorStub::~SensorStub() {
    sensorQueue.close();
    // This thread was the queue's reader, so what is left in it is ours.
    sensorMsgHdr* msg = nullptr;
    while (sensorQueue.popFront(&msg, nullptr) == 0) delete msg;
}

int SensorStub::executeSensor(AbstractSensor& sensor, sensorQueue_t& ctrlQueue,
                              uint64_t logicalTimeStart, uint64_t logicalTimeDelta) {
    LoggerStub* logger = new LoggerStub(SensorID::sensorNames[sensor.getSensorID()]);
    SensorStub* stub = new SensorStub(sensor, ctrlQueue, logicalTimeStart,
                                      static_cast<uint32_t>(logicalTimeDelta), logger);
    stub->thread = new Thread(sensor.getName().c_str(), *stub, nullptr);
    {
        std::lock_guard<std::mutex> lock(stubListMutex);
        stubList.push_back(stub);
    }
    if (stub->thread->start()) return 0;

    {
        std::lock_guard<std::mutex> lock(stubListMutex);
        stubList.pop_back();
    }
    delete stub->thread;
    delete stub;
    delete logger;
    return -1;
}

int SensorStub::waitUntilSensorsTerminate() {
    std::vector<SensorStub*> stubs;
    {
        std::lock_guard<std::mutex> lock(stubListMutex);
        stubs.swap(stubList);
    }
    for (SensorStub* stub : stubs) {
        if (!stub->thread->join(nullptr)) stub->thread->kill();
        delete stub->thread;
        delete stub->logger;
        delete stub;
    }
    return stubs.empty() ? 0 : -1;
}

uint64_t SensorStub::getTimeMillis() {
    if (logicalTimeMillis != 0 || logicalTimeMillisDelta != 0) {
        logicalTimeMillis += logicalTimeMillisDelta;
        return logicalTimeMillis;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

bool SensorStub::handle(const sensorMsgHdr& msg) {
    const SensorID::SensorID sid = sensor.getSensorID();
    switch (msg.command) {
    case sensorInitReq:
        sendReply(ctrlQueue, sensorInitRep, sensor.init(), sid);
        break;
    case sensorGetDataReq: {
        PollStop::takeCut();
        const dataSet_t* sets = sensor.getMetricData();
        // The poll's replies are freed by now, its records kept for the export.
        releaseFreeMemoryAfterPoll();
        if (PollStop::takeCut()) {
            // The stop refused some of its commands: answered at once, without
            // a sample, which would lack what those commands give.
            sendMetrics(ctrlQueue, sensorGetDataRep, status.curTimeStamp, status.curTimeStamp, nullptr, sid);
            break;
        }
        if (sets == nullptr) {
            status.errCode = sensor.getStatus();
            sendStatus(ctrlQueue, sensorStatusRep, &status, sid);
            break;
        }
        uint64_t t = getTimeMillis();
        uint64_t previous = status.curTimeStamp;
        status.curTimeStamp = t;
        if (status.firstTimeStamp == 0) status.firstTimeStamp = t;
        status.numReports += 1;
        status.errCode = 0;
        sendMetrics(ctrlQueue, sensorGetDataRep, t, previous, sets, sid);
        break;
    }
    case sensorStatusReq:
        status.errCode = sensor.getStatus();
        sendStatus(ctrlQueue, sensorStatusRep, &status, sid);
        break;
    case sensorShutdownReq:
        // After this reply the controller may destroy the sensor: touch it no more.
        sendReply(ctrlQueue, sensorShutdownRep, sensor.shutdown(), sid);
        return false;
    default:
        break;
    }
    return true;
}

void* SensorStub::run(void*) {
    PollStop::reportTurnWaitsTo(&sensor.turnWaitFlag());
    if (sendRegister(ctrlQueue, &sensorQueue, sensor.getSensorID())) {
        for (;;) {
            sensorMsgHdr* msg = nullptr;
            int rc = getMsg(sensorQueue, msg, -1);
            if (rc > 0) break;
            if (rc < 0) continue;
            bool goOn = handle(*msg);
            delete msg;
            if (!goOn) break;
        }
    }
    sensorQueue.close();
    return nullptr;
}
