#ifndef KELVO_SENSORS_SENSORSTUB_H
#define KELVO_SENSORS_SENSORSTUB_H

#include <cstdint>
#include <vector>

#include "sensors/SensorMessages.h"
#include "util/Thread.h"

class AbstractSensor;
class LoggerStub;

// The thread of one sensor: registers with the controller, then answers the
// controller's requests from its own queue until shutdown. It is the only
// code that calls the sensor's init, getMetricData, getStatus and shutdown.
class SensorStub : public Runnable {
public:
    // Logical clock start used in blaster mode.
    static constexpr uint64_t BLASTER_CLOCK_START = 946681200000ULL;

    // Creates and starts the thread of one sensor (named after getName, cut to
    // 15 characters). logicalTimeStart/logicalTimeDelta both 0 stamp samples
    // with the wall clock; otherwise the clock starts there and advances by
    // the step per sample. 0 on success, -1 when the thread cannot start.
    static int executeSensor(AbstractSensor& sensor, sensorQueue_t& ctrlQueue,
                             uint64_t logicalTimeStart, uint64_t logicalTimeDelta);

    // Joins, deletes and forgets every started stub; 0 when there was none.
    static int waitUntilSensorsTerminate();

    void* run(void* arg) override;
    ~SensorStub() override;

    // Sample time in milliseconds by the clock rule (advances a logical clock).
    uint64_t getTimeMillis();

    sensorQueue_t& getQueue() { return sensorQueue; }
    const sensorStatus& getStatus() const { return status; }
    Thread* getThread() const { return thread; }

    static std::vector<SensorStub*> stubList;

private:
    SensorStub(AbstractSensor& s, sensorQueue_t& ctrl, uint64_t logicalTimeStart,
               uint32_t logicalTimeDelta, LoggerStub* log);
    // Handles one request; false when the thread is to end.
    bool handle(const sensorMsgHdr& msg);

    AbstractSensor& sensor;
    Thread* thread;
    sensorStatus status;
    sensorQueue_t sensorQueue;
    sensorQueue_t& ctrlQueue;
    uint64_t logicalTimeMillis;
    uint32_t logicalTimeMillisDelta;
    LoggerStub* logger;
};

#endif
