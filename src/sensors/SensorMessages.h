#ifndef KELVO_SENSORS_SENSORMESSAGES_H
#define KELVO_SENSORS_SENSORMESSAGES_H

#include <cstddef>
#include <cstdint>

#include "ipfix/MetricsMetadata.h"
#include "ipfix/SensorID.h"
#include "util/SyncQueue.h"

// Messages between the controller thread and the sensor threads. Every
// message is a heap object passed by pointer through a SyncQueue; whoever
// takes it from a queue deletes it, and a send that the queue refuses
// (closed) deletes it itself.

enum msgCmd : uint32_t {
    sensorInitReq = 1,
    sensorInitRep = 2,
    sensorGetDataReq = 3,
    sensorGetDataRep = 4,
    sensorStatusReq = 5,
    sensorStatusRep = 6,
    sensorShutdownReq = 7,
    sensorShutdownRep = 8,
    sensorStartedEvent = 9,
    sensorUpdatePeriod = 10,
    sensorUpdateRemoteFSmonitor = 11,
};

constexpr uint64_t ONE_SEC_IN_MICROSECONDS = 1000000;

// A sensor thread's status, copied into status replies.
struct sensorStatus {
    int32_t errCode;          // last getStatus result; 0 after every data sample
    uint32_t numReports;      // data replies sent so far
    uint64_t firstTimeStamp;  // ms of the first data reply; 0 until then
    uint64_t curTimeStamp;    // ms of the latest data reply
};

class sensorMsgHdr;
typedef sensorMsgHdr* sensorMsgPtr;
typedef SyncQueue<sensorMsgHdr*> sensorQueue_t;

// Header, and the whole message of every command that carries at most a result code.
class sensorMsgHdr {
public:
    sensorMsgHdr(msgCmd cmd, uint32_t len, SensorID::SensorID sid, int32_t rc)
        : command(cmd), totalLen(len), sensorID(sid), repCode(rc) {}
    virtual ~sensorMsgHdr() = default;

    msgCmd command;
    uint32_t totalLen;            // declared size; no receiver reads it
    SensorID::SensorID sensorID;  // Controller (24) in the controller's requests
    int32_t repCode;              // result code of a reply, else 0
};

// Registration of a sensor thread: its inbound queue (owned by that thread).
class sensorRegisterMsg : public sensorMsgHdr {
public:
    sensorRegisterMsg(SensorID::SensorID sid, sensorQueue_t* queue)
        : sensorMsgHdr(sensorStartedEvent, 24, sid, 0), sensorQueue(queue) {}

    sensorQueue_t* sensorQueue;
};

class sensorStatusRepMsg : public sensorMsgHdr {
public:
    sensorStatusRepMsg(msgCmd cmd, SensorID::SensorID sid, const sensorStatus& st)
        : sensorMsgHdr(cmd, 48, sid, 0), status(st) {}

    sensorStatus status;  // a copy taken when the message was built
};

class sensorDataRepMsg : public sensorMsgHdr {
public:
    sensorDataRepMsg(msgCmd cmd, uint64_t cur, uint64_t last, const dataSet_t* sets,
                     SensorID::SensorID sid)
        : sensorMsgHdr(cmd, 48, sid, 0), curTime(cur), lastTime(last), data(sets) {}

    uint64_t curTime;   // ms of this sample
    uint64_t lastTime;  // ms of the previous sample; 0 before the first
    const dataSet_t* data;  // the sensor's, valid until its next poll; not owned
};

// Each send builds the message and appends it to the queue; true when the
// queue took it. A refused message is deleted here, so the caller never
// holds it afterwards.
bool sendRequest(sensorQueue_t& queue, msgCmd command);
bool sendRegister(sensorQueue_t& ctrlQueue, sensorQueue_t* ownQueue, SensorID::SensorID sid);
bool sendEvent(sensorQueue_t& queue, msgCmd command, SensorID::SensorID sid);
bool sendReply(sensorQueue_t& queue, msgCmd command, int rc, SensorID::SensorID sid);
bool sendMetrics(sensorQueue_t& queue, msgCmd command, uint64_t curTime, uint64_t lastTime,
                 const dataSet_t* data, SensorID::SensorID sid);
bool sendStatus(sensorQueue_t& queue, msgCmd command, const sensorStatus* status,
                SensorID::SensorID sid);

// Takes the oldest message. timeout < 0 waits without limit (msg is written
// only when a message is taken); otherwise msg is first set to null and the
// wait lasts at most timeout microseconds (0 = do not wait). Returns
// popFront's result: 0 taken, -1 timed out, 2 closed and empty, 9 closed
// while waiting, other positive = error number of the wait. With minItems
// above 1 the wait lasts until that many messages are queued or the time-out
// (when whatever came is taken).
int getMsg(sensorQueue_t& queue, sensorMsgHdr*& msg, int64_t timeout, size_t minItems = 1);

#endif
