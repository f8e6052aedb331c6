/*
 * Runs real SensorStub threads around a FakeSensor, with the test in the controller's place. A
 * started thread first sends a registration to the control queue, which hands over the queue it
 * takes requests from; after that the test sends commands there and reads the answers from the
 * control queue. Replies are matched to requests by order alone, so one left unread would be taken
 * for the answer to the next request. A thread ends on a shutdown request, a closed request queue
 * or a refused registration, and it has to be joined before its sensor and control queue are
 * destroyed.
 */
#include "sensors/SensorStub.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <memory>
#include <vector>

#include "support/fake/FakeSensor.h"

namespace {

// Upper limit for one reply, five seconds. It is used up only when a reply is missing, so a
// generous value does not slow a passing run.
constexpr int64_t kWait = 5 * static_cast<int64_t>(ONE_SEC_IN_MICROSECONDS);

// Drives one sensor thread the way the controller does.
class StubTest : public ::testing::Test {
protected:
    // A non-null sensorQueue means the thread still takes requests and has to be told to stop, or
    // the wait below would not end. Tests that end the thread themselves clear the pointer first.
    // The wait comes here because the thread uses members that are destroyed right after TearDown.
    void TearDown() override {
        if (sensorQueue != nullptr) shutdown();
        SensorStub::waitUntilSensorsTerminate();
    }

    // Starts the thread and takes its registration.
    void start(uint64_t clockStart = 0, uint64_t clockStep = 0) {
        ASSERT_EQ(0, SensorStub::executeSensor(sensor, ctrlQueue, clockStart, clockStep));
        auto reg = next();
        ASSERT_TRUE(reg);
        ASSERT_EQ(sensorStartedEvent, reg->command);
        EXPECT_EQ(sensor.getSensorID(), reg->sensorID);
        // The cast is unchecked and relies on the command tested above. The pointer is kept after
        // the registration message is freed, as the message does not own the queue.
        sensorQueue = static_cast<sensorRegisterMsg&>(*reg).sensorQueue;
        ASSERT_NE(nullptr, sensorQueue);
    }

    std::unique_ptr<sensorMsgHdr> next() {
        sensorMsgHdr* msg = nullptr;
        int rc = getMsg(ctrlQueue, msg, kWait);
        EXPECT_EQ(0, rc) << "no reply from the sensor thread";
        // After a time-out the result is null, so callers test the pointer before they read the
        // reply.
        return std::unique_ptr<sensorMsgHdr>(rc == 0 ? msg : nullptr);
    }

    std::unique_ptr<sensorMsgHdr> request(msgCmd cmd) {
        EXPECT_TRUE(sendRequest(*sensorQueue, cmd));
        return next();
    }

    std::unique_ptr<sensorDataRepMsg> poll() {
        auto reply = request(sensorGetDataReq);
        if (!reply || reply->command != sensorGetDataRep) {
            ADD_FAILURE() << "expected a data reply";
            return nullptr;
        }
        // The command was checked above, so the cast fits. Releasing the old pointer moves
        // ownership to the new one, and the message is freed once.
        return std::unique_ptr<sensorDataRepMsg>(static_cast<sensorDataRepMsg*>(reply.release()));
    }

    // Takes over the reply and returns the record by value, because the message is freed when this
    // function ends.
    sensorStatus statusReply(std::unique_ptr<sensorMsgHdr> reply) {
        if (!reply || reply->command != sensorStatusRep) {
            ADD_FAILURE() << "expected a status reply";
            return sensorStatus{};
        }
        return static_cast<sensorStatusRepMsg&>(*reply).status;
    }

    void shutdown() {
        auto reply = request(sensorShutdownReq);
        ASSERT_TRUE(reply);
        EXPECT_EQ(sensorShutdownRep, reply->command);
        // Keeps TearDown from sending a second shutdown to a thread that has already answered one.
        sensorQueue = nullptr;
    }

    FakeSensor sensor;
    sensorQueue_t ctrlQueue;
    sensorQueue_t* sensorQueue = nullptr;
};

uint64_t wallMillis() {
    timeval now;
    gettimeofday(&now, nullptr);
    // Rounds down to whole milliseconds: 12 s and 345678 us give 12000 + 345 = 12345.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

}  // namespace

TEST_F(StubTest, InitReplyCarriesTheSensorsResult) {
    sensor.setInitResult(-5);
    start();
    auto reply = request(sensorInitReq);
    ASSERT_TRUE(reply);
    EXPECT_EQ(sensorInitRep, reply->command);
    EXPECT_EQ(-5, reply->repCode);
    EXPECT_EQ(SensorID::TestSensor1, reply->sensorID);
    EXPECT_EQ(1, sensor.initCalls);
}

TEST_F(StubTest, DataRepliesAreStampedWithTheWallClock) {
    std::vector<uint8_t> record(120, 0xab);
    sensor.setRecords(0, record);
    start();
    // The two readings enclose the poll, so the stamp can be checked as a range without knowing
    // the exact moment of the sample.
    uint64_t before = wallMillis();
    auto first = poll();
    uint64_t after = wallMillis();
    ASSERT_TRUE(first);
    EXPECT_GE(first->curTime, before);
    EXPECT_LE(first->curTime, after);
    // There was no sample before this one, hence 0. The second poll below must give the first
    // one's curTime here.
    EXPECT_EQ(0u, first->lastTime);
    ASSERT_NE(nullptr, first->data);
    EXPECT_EQ(1u, first->data[0].numSets);
    EXPECT_EQ(120u, first->data[0].setLength);

    sensorStatus st = statusReply(request(sensorStatusReq));
    EXPECT_EQ(1u, st.numReports);
    EXPECT_EQ(first->curTime, st.firstTimeStamp);
    EXPECT_EQ(first->curTime, st.curTimeStamp);

    auto second = poll();
    ASSERT_TRUE(second);
    EXPECT_EQ(first->curTime, second->lastTime);
    // Equality is allowed because two polls can fall within the same millisecond.
    EXPECT_GE(second->curTime, first->curTime);
}

TEST_F(StubTest, LogicalClockOfBlasterModeAdvancesPerSample) {
    struct Case {
        uint64_t step;
    };
    for (Case c : {Case{1000}, Case{10000}}) {
        SCOPED_TRACE(c.step);
        // A new sensor and thread for each step, so clock and last time begin afresh. The thread
        // is joined at the end of the loop body, before this object is destroyed.
        FakeSensor blaster(SensorID::Blaster);
        ASSERT_EQ(0, SensorStub::executeSensor(blaster, ctrlQueue, SensorStub::BLASTER_CLOCK_START, c.step));
        auto reg = next();
        ASSERT_TRUE(reg);
        // Held in a local variable, not in the fixture's sensorQueue, so TearDown does not try to
        // shut this thread down again.
        sensorQueue_t* queue = static_cast<sensorRegisterMsg&>(*reg).sensorQueue;
        uint64_t last = 0;
        for (uint64_t i = 1; i <= 3; ++i) {
            ASSERT_TRUE(sendRequest(*queue, sensorGetDataReq));
            auto reply = next();
            ASSERT_TRUE(reply);
            ASSERT_EQ(sensorGetDataRep, reply->command);
            auto& data = static_cast<sensorDataRepMsg&>(*reply);
            // With a step of 1000 the three samples are stamped start + 1000, start + 2000 and
            // start + 3000. The first one still reports 0 as its last time, not the clock start.
            EXPECT_EQ(SensorStub::BLASTER_CLOCK_START + i * c.step, data.curTime);
            EXPECT_EQ(last, data.lastTime);
            last = data.curTime;
        }
        ASSERT_TRUE(sendRequest(*queue, sensorShutdownReq));
        auto bye = next();
        ASSERT_TRUE(bye);
        EXPECT_EQ(sensorShutdownRep, bye->command);
        SensorStub::waitUntilSensorsTerminate();
    }
}

TEST_F(StubTest, EmptyDataSetIsStillADataReply) {
    sensor.setPollMode(FakeSensor::PollMode::Empty);
    start();
    auto reply = poll();
    ASSERT_TRUE(reply);
    // A set with no records counts as a successful sample. A null result from the sensor is the
    // failure case and brings a status reply instead.
    EXPECT_EQ(0u, reply->data[0].numSets);
}

TEST_F(StubTest, APollCutByTheStopIsAnsweredWithoutItsPartialSample) {
    sensor.setRecords(0, std::vector<uint8_t>(120, 0xab));
    sensor.setPollMode(FakeSensor::PollMode::Cut);
    start();
    auto cut = poll();
    ASSERT_TRUE(cut);
    EXPECT_EQ(nullptr, cut->data) << "records gathered before the cut are not sent";
    // The cut was that poll's alone.
    sensor.setPollMode(FakeSensor::PollMode::Data);
    auto whole = poll();
    ASSERT_TRUE(whole);
    ASSERT_NE(nullptr, whole->data);
    EXPECT_EQ(1u, whole->data[0].numSets);
}

TEST_F(StubTest, FailedPollGivesAStatusReplyWithTheSensorsStatus) {
    start();
    sensorStatus st = statusReply(request(sensorStatusReq));
    EXPECT_EQ(0, st.errCode);
    EXPECT_EQ(0u, st.numReports);
    EXPECT_EQ(0u, st.firstTimeStamp);
    EXPECT_EQ(0u, st.curTimeStamp);

    ASSERT_TRUE(poll());
    sensor.setPollMode(FakeSensor::PollMode::Null);
    sensor.setStatusCode(-17);
    // Sent with request rather than poll, since poll reports any answer other than a data reply as
    // a failure.
    st = statusReply(request(sensorGetDataReq));
    EXPECT_EQ(-17, st.errCode);
    // Still 1: the successful poll was counted and the failed one was not.
    EXPECT_EQ(1u, st.numReports);
    EXPECT_NE(0u, st.curTimeStamp);

    // The next successful sample clears the error.
    sensor.setPollMode(FakeSensor::PollMode::Data);
    ASSERT_TRUE(poll());
    st = statusReply(request(sensorStatusReq));
    EXPECT_EQ(-17, st.errCode);  // a status request reports getStatus again
    sensor.setStatusCode(0);
    ASSERT_TRUE(poll());
    EXPECT_EQ(0, statusReply(request(sensorStatusReq)).errCode);
}

TEST_F(StubTest, UnknownCommandsGetNoReply) {
    start();
    ASSERT_TRUE(sendEvent(*sensorQueue, sensorUpdatePeriod, SensorID::TestSensor1));
    ASSERT_TRUE(sendEvent(*sensorQueue, static_cast<msgCmd>(77), SensorID::TestSensor1));
    // The next reply is the answer to the status request that follows them.
    auto reply = request(sensorStatusReq);
    ASSERT_TRUE(reply);
    EXPECT_EQ(sensorStatusRep, reply->command);
}

TEST_F(StubTest, ShutdownEndsTheThreadAndLeavesLaterRequestsUnhandled) {
    sensor.setShutdownResult(3);
    start();
    sensorQueue_t* queue = sensorQueue;
    // Held back until the shutdown has been queued behind it.
    sensor.setPollMode(FakeSensor::PollMode::Block);
    ASSERT_TRUE(sendRequest(*queue, sensorGetDataReq));
    // Makes sure the thread has taken the first data request and is inside the poll. The shutdown
    // and the second data request are then both queued before it goes on, which fixes the order
    // being tested.
    ASSERT_TRUE(sensor.waitUntilPollBlocked());
    ASSERT_TRUE(sendRequest(*queue, sensorShutdownReq));
    ASSERT_TRUE(sendRequest(*queue, sensorGetDataReq));
    sensor.releasePoll();

    auto data = next();
    ASSERT_TRUE(data);
    EXPECT_EQ(sensorGetDataRep, data->command);
    auto bye = next();
    ASSERT_TRUE(bye);
    EXPECT_EQ(sensorShutdownRep, bye->command);
    EXPECT_EQ(3, bye->repCode);
    sensorQueue = nullptr;

    // The call that joins a thread gives -1; the repeated call at the end of this test finds none
    // left and gives 0.
    EXPECT_EQ(-1, SensorStub::waitUntilSensorsTerminate());  // joins the thread
    // One poll shows that the data request queued behind the shutdown was not handled. Counters
    // and control queue are read after the join, when nothing can still change them.
    EXPECT_EQ(1, sensor.pollCalls);
    EXPECT_EQ(1, sensor.shutdownCalls);
    sensorMsgHdr* msg = nullptr;
    EXPECT_EQ(-1, getMsg(ctrlQueue, msg, 0));
    EXPECT_EQ(0, SensorStub::waitUntilSensorsTerminate());
}

TEST_F(StubTest, ThreadNameIsCutTo15Characters) {
    sensor.setNameOverride("GenericSensorWithALongName");
    start();
    // The fake notes its thread's name during init, so an init request has to be handled before
    // the name can be read. Linux allows 15 characters and a closing zero byte.
    auto reply = request(sensorInitReq);
    ASSERT_TRUE(reply);
    EXPECT_EQ("GenericSensorWi", sensor.initThreadName());
}

TEST_F(StubTest, RefusedRegistrationEndsTheThreadWithoutInit) {
    // Closed before the start, so the registration cannot be queued. executeSensor still returns
    // 0, because starting the thread succeeds and the refusal is met inside it.
    ctrlQueue.close();
    ASSERT_EQ(0, SensorStub::executeSensor(sensor, ctrlQueue, 0, 0));
    EXPECT_EQ(-1, SensorStub::waitUntilSensorsTerminate());
    EXPECT_EQ(0, sensor.initCalls);
    EXPECT_EQ(0, sensor.shutdownCalls);
}

TEST_F(StubTest, ClosedSensorQueueEndsTheThreadWithoutShutdown) {
    start();
    sensorQueue->close();
    // Cleared so that TearDown does not send a shutdown request to the closed queue.
    sensorQueue = nullptr;
    EXPECT_EQ(-1, SensorStub::waitUntilSensorsTerminate());
    EXPECT_EQ(0, sensor.shutdownCalls);
    sensorMsgHdr* msg = nullptr;
    EXPECT_EQ(-1, getMsg(ctrlQueue, msg, 0));
}

TEST(StubClockTest, LogicalClockFirstSampleIsStartPlusStep) {
    // getTimeMillis applies the same rule as the thread; reach it through a started stub.
    FakeSensor sensor;
    sensorQueue_t ctrl;
    ASSERT_EQ(0, SensorStub::executeSensor(sensor, ctrl, 500, 7));
    // The stub started last is at the end of the list. The pointer is used up to the final wait,
    // so that call has to stay last.
    SensorStub* stub = SensorStub::stubList.back();
    sensorMsgHdr* reg = nullptr;
    ASSERT_EQ(0, getMsg(ctrl, reg, kWait));
    delete reg;
    ASSERT_TRUE(sendRequest(stub->getQueue(), sensorShutdownReq));
    sensorMsgHdr* bye = nullptr;
    ASSERT_EQ(0, getMsg(ctrl, bye, kWait));
    delete bye;
    // The thread has ended (its last act was the reply and the queue close).
    EXPECT_EQ(507u, stub->getTimeMillis());
    EXPECT_EQ(514u, stub->getTimeMillis());
    EXPECT_EQ(-1, SensorStub::waitUntilSensorsTerminate());
}
