/*
 * Checks the sensor message functions from both ends: the send functions build a message and queue
 * it, and getMsg takes it off with a return code that tells a message, a time-out and a closed
 * queue apart. A message taken off belongs to the receiver, which frees it through a unique_ptr or
 * with delete. The tests run on one thread until the last two, where a second thread reads or
 * writes so that waiting is covered too.
 */
#include "sensors/SensorMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Takes the one queued message without waiting.
std::unique_ptr<sensorMsgHdr> take(sensorQueue_t& queue) {
    // Time-out 0 makes a missing message fail at once instead of hanging the run. The returned
    // pointer owns the message, so a caller that ignores the result still frees it.
    sensorMsgHdr* msg = nullptr;
    EXPECT_EQ(0, getMsg(queue, msg, 0));
    return std::unique_ptr<sensorMsgHdr>(msg);
}

void expectHeader(const sensorMsgHdr& msg, msgCmd cmd, uint32_t len, SensorID::SensorID sid, int32_t rc) {
    EXPECT_EQ(cmd, msg.command);
    EXPECT_EQ(len, msg.totalLen);
    EXPECT_EQ(sid, msg.sensorID);
    EXPECT_EQ(rc, msg.repCode);
}

}  // namespace

TEST(SensorMessagesTest, EachSendBuildsItsMessage) {
    sensorQueue_t queue;
    sensorQueue_t own;
    const dataSet_t sets[2] = {{1, 10, nullptr}, {0, 20, nullptr}};

    ASSERT_TRUE(sendRequest(queue, sensorGetDataReq));
    expectHeader(*take(queue), sensorGetDataReq, 24, SensorID::Controller, 0);

    ASSERT_TRUE(sendRegister(queue, &own, SensorID::CPU));
    auto reg = take(queue);
    // The length stays 24 although this message also carries a queue pointer, while the data and
    // status replies below report 48.
    expectHeader(*reg, sensorStartedEvent, 24, SensorID::CPU, 0);
    auto* regMsg = dynamic_cast<sensorRegisterMsg*>(reg.get());
    ASSERT_NE(nullptr, regMsg);
    EXPECT_EQ(&own, regMsg->sensorQueue);

    ASSERT_TRUE(sendEvent(queue, sensorUpdatePeriod, SensorID::Load));
    expectHeader(*take(queue), sensorUpdatePeriod, 24, SensorID::Load, 0);

    ASSERT_TRUE(sendReply(queue, sensorInitRep, -7, SensorID::Memory));
    expectHeader(*take(queue), sensorInitRep, 24, SensorID::Memory, -7);

    ASSERT_TRUE(sendMetrics(queue, sensorGetDataRep, 5000, 4000, sets, SensorID::Network));
    auto data = take(queue);
    expectHeader(*data, sensorGetDataRep, 48, SensorID::Network, 0);
    auto* dataMsg = dynamic_cast<sensorDataRepMsg*>(data.get());
    ASSERT_NE(nullptr, dataMsg);
    EXPECT_EQ(5000u, dataMsg->curTime);
    EXPECT_EQ(4000u, dataMsg->lastTime);
    // Compares addresses, not contents: the data message points at the sender's array, so that
    // array has to live until the receiver is done with it. A status message holds its own copy
    // instead.
    EXPECT_EQ(sets, dataMsg->data);
}

TEST(SensorMessagesTest, StatusReplyCarriesACopyOfTheRecord) {
    sensorQueue_t queue;
    sensorStatus status{-3, 7, 100, 200};
    ASSERT_TRUE(sendStatus(queue, sensorStatusRep, &status, SensorID::Diskstat));
    // Changed after the send and before the read, so a message that merely pointed at this record
    // would show 0 and 99 instead of -3 and 7.
    status.errCode = 0;
    status.numReports = 99;
    auto msg = take(queue);
    expectHeader(*msg, sensorStatusRep, 48, SensorID::Diskstat, 0);
    auto* statusMsg = dynamic_cast<sensorStatusRepMsg*>(msg.get());
    ASSERT_NE(nullptr, statusMsg);
    EXPECT_EQ(-3, statusMsg->status.errCode);
    EXPECT_EQ(7u, statusMsg->status.numReports);
    EXPECT_EQ(100u, statusMsg->status.firstTimeStamp);
    EXPECT_EQ(200u, statusMsg->status.curTimeStamp);
}

// Under the sanitizer build a refused message that was not freed fails the run.
TEST(SensorMessagesTest, ClosedQueueRefusesAndFreesEveryKindOfMessage) {
    sensorQueue_t queue;
    sensorQueue_t own;
    sensorStatus status{};
    dataSet_t set{0, 0, nullptr};
    queue.close();
    EXPECT_FALSE(sendRequest(queue, sensorInitReq));
    EXPECT_FALSE(sendRegister(queue, &own, SensorID::CPU));
    EXPECT_FALSE(sendEvent(queue, sensorShutdownReq, SensorID::Controller));
    EXPECT_FALSE(sendReply(queue, sensorShutdownRep, 0, SensorID::CPU));
    EXPECT_FALSE(sendMetrics(queue, sensorGetDataRep, 1, 0, &set, SensorID::CPU));
    EXPECT_FALSE(sendStatus(queue, sensorStatusRep, &status, SensorID::CPU));
    EXPECT_EQ(0u, queue.size());
    sensorMsgHdr* msg = nullptr;
    // A wait of -1 has no limit, so this line returns only because a closed, empty queue is
    // reported as 2 without waiting.
    EXPECT_EQ(2, getMsg(queue, msg, -1));
}

TEST(SensorMessagesTest, GetMsgResults) {
    sensorQueue_t queue;
    sensorMsgHdr* msg = reinterpret_cast<sensorMsgHdr*>(&queue);  // any non-null marker

    // Time-out 0 on an empty open queue: at once, pointer cleared.
    EXPECT_EQ(-1, getMsg(queue, msg, 0));
    EXPECT_EQ(nullptr, msg);
    // A short time-out below one second passes as well.
    EXPECT_EQ(-1, getMsg(queue, msg, 1000));

    // A closed queue still delivers what it holds, then reports 2.
    ASSERT_TRUE(sendRequest(queue, sensorStatusReq));
    queue.close();
    // The unlimited wait does not block here, since the request queued before the close is still
    // there to be taken.
    EXPECT_EQ(0, getMsg(queue, msg, -1));
    ASSERT_NE(nullptr, msg);
    EXPECT_EQ(sensorStatusReq, msg->command);
    delete msg;
    msg = nullptr;
    EXPECT_EQ(2, getMsg(queue, msg, -1));
    EXPECT_EQ(nullptr, msg);  // untouched without a message
    // A limit of one and a half seconds changes nothing once the queue is closed: the result is 2,
    // not the -1 of a time-out.
    EXPECT_EQ(2, getMsg(queue, msg, 1500000));
}

TEST(SensorMessagesTest, ReaderWaitingWithoutLimitSeesTheClose) {
    sensorQueue_t queue;
    int result = 0;
    std::thread reader([&] {
        sensorMsgHdr* msg = nullptr;
        result = getMsg(queue, msg, -1);
    });
    // The reader may or may not be waiting yet; either way the close ends it.
    queue.close();
    reader.join();
    // 2 is what a reader gets that arrives after the close, as in GetMsgResults; 9 is accepted for
    // one that was already waiting. Reading result without a lock is fine because join comes
    // first.
    EXPECT_TRUE(result == 9 || result == 2) << result;
}

TEST(SensorMessagesTest, TimedWaitReturnsTheMessageThatArrives) {
    sensorQueue_t queue;
    std::thread writer([&] { sendEvent(queue, sensorUpdatePeriod, SensorID::CPU); });
    sensorMsgHdr* msg = nullptr;
    // Generous limit: only its split into seconds and microseconds matters here.
    int rc = getMsg(queue, msg, 5 * static_cast<int64_t>(ONE_SEC_IN_MICROSECONDS) + 250000);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable would end the whole program.
    writer.join();
    ASSERT_EQ(0, rc);
    ASSERT_NE(nullptr, msg);
    EXPECT_EQ(sensorUpdatePeriod, msg->command);
    delete msg;
}
