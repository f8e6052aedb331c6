/*
 * Builds the messages exchanged by the controller and the sensor threads and passes them as
 * pointers through a SyncQueue. The send functions all end in post, which settles in one place who
 * frees a message. getMsg is the receiving side and leaves the wait itself to the queue.
 */
#include "sensors/SensorMessages.h"

#include <sys/time.h>

namespace {

// Hands the message to the queue; a refused message is freed here.
bool post(sensorQueue_t& queue, sensorMsgHdr* msg) {
    if (queue.pushBack(msg)) return true;
    delete msg;
    return false;
}

}  // namespace

bool sendRequest(sensorQueue_t& queue, msgCmd command) {
    return post(queue, new sensorMsgHdr(command, 24, SensorID::Controller, 0));
}

bool sendRegister(sensorQueue_t& ctrlQueue, sensorQueue_t* ownQueue, SensorID::SensorID sid) {
    return post(ctrlQueue, new sensorRegisterMsg(sid, ownQueue));
}

bool sendEvent(sensorQueue_t& queue, msgCmd command, SensorID::SensorID sid) {
    return post(queue, new sensorMsgHdr(command, 24, sid, 0));
}

bool sendReply(sensorQueue_t& queue, msgCmd command, int rc, SensorID::SensorID sid) {
    return post(queue, new sensorMsgHdr(command, 24, sid, rc));
}

bool sendMetrics(sensorQueue_t& queue, msgCmd command, uint64_t curTime, uint64_t lastTime,
                 const dataSet_t* data, SensorID::SensorID sid) {
    return post(queue, new sensorDataRepMsg(command, curTime, lastTime, data, sid));
}

bool sendStatus(sensorQueue_t& queue, msgCmd command, const sensorStatus* status,
                SensorID::SensorID sid) {
    // A null status goes out as an all-zero one, so the receiver still gets a complete structure.
    sensorStatus copy{};
    if (status != nullptr) copy = *status;
    return post(queue, new sensorStatusRepMsg(command, sid, copy));
}

int getMsg(sensorQueue_t& queue, sensorMsgHdr*& msg, int64_t timeout, size_t minItems) {
    if (timeout < 0) return queue.popFront(&msg, nullptr, minItems);
    msg = nullptr;
    timeval wait;
    // popFront takes a timeval, whose microsecond part has to stay below one million: a timeout of
    // 2500000 becomes 2 s and 500000 us.
    wait.tv_sec = static_cast<time_t>(static_cast<uint64_t>(timeout) / ONE_SEC_IN_MICROSECONDS);
    wait.tv_usec = static_cast<suseconds_t>(static_cast<uint64_t>(timeout) % ONE_SEC_IN_MICROSECONDS);
    return queue.popFront(&msg, &wait, minItems);
}
