// The controller: sensor creation by name, the run loop with its timers,
// outstanding requests, blaster pacing, period reloads and the stop sequence.
// Loop tests either run the real sensor threads over fake sensors, or play
// the sensor thread themselves against runLoop for exact message order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "sensors/SensorCtrl.h"
#include "sensors/SensorCtrlTestUtil.h"
#include "sensors/SensorFactory.h"
#include "sensors/SensorStub.h"
#include "support/IpfixDecoders.h"
#include "support/IpfixStreamChecker.h"
#include "support/TestCollector.h"
#include "support/WaitUntil.h"

using namespace ctrltest;
using LogNameSpace::esDebug;
using LogNameSpace::esError;
using LogNameSpace::esInfo;
using LogNameSpace::esWarning;
using testsupport::IpfixConnection;
using testsupport::IpfixMessage;
using testsupport::IpfixStreamChecker;
using testsupport::TestCollector;

namespace {

// Factory entries for the names whose period rules the controller applies.
AbstractSensor* makeQoS() { return newFake(SensorID::VeskQoS); }
AbstractSensor* makeDiskCap() { return newFake(SensorID::VeskDiskCap); }
AbstractSensor* makeTest2() { return newFake(SensorID::TestSensor2); }
AbstractSensor* makeFast() {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setPollPeriod(999999);
    return s;
}
RegisterSensorGenerator<FakeSensor> registerFakeQoS(SensorID::VeskQoS, makeQoS);
RegisterSensorGenerator<FakeSensor> registerFakeDiskCap(SensorID::VeskDiskCap, makeDiskCap);
RegisterSensorGenerator<FakeSensor> registerFakeTest2(SensorID::TestSensor2, makeTest2);
RegisterSensorGenerator<FakeSensor> registerFakeFast(SensorID::TestSensor1, makeFast);

const std::chrono::seconds kWait(5);

// ------------------------------------------------------------ without a thread

class CtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = makeConfig(options());
        scope.reset(new ConfigScope(cfg.get()));
        ctrl.reset(new SensorCtrl(&log));
    }
    // The configuration the controller is made over.
    virtual ConfigOptions options() { return {}; }
    // Messages the controller queued to itself.
    std::vector<sensorMsgHdr*> drain() {
        std::vector<sensorMsgHdr*> out;
        sensorMsgHdr* m = nullptr;
        while (getMsg(ctrl->getCtrlQueue(), m, 0) == 0) out.push_back(m);
        return out;
    }

    CapturingLogger log;
    std::unique_ptr<Cfg::Configuration> cfg;
    std::unique_ptr<ConfigScope> scope;
    std::unique_ptr<SensorCtrl> ctrl;
};

TEST_F(CtrlTest, GetSensorByNameAppliesThePeriodRules) {
    struct Case {
        const char* name;
        int period;
        uint64_t expectedMicros;
        const char* warning;  // expected warning, or null
        const char* info;
    };
    const Case cases[] = {
        {"VeskQoS", 5, 10000000,
         "Sensor VeskQoS started with a smaller than the minimum allowed period, 5 secs instead of 10, using 10 "
         "instead",
         "Allocated sensor VeskQoS with reporting period 10 sec"},
        {"VeskQoS", 10, 10000000, nullptr, "Allocated sensor VeskQoS with reporting period 10 sec"},
        {"VeskQoS", 0, 1000000, nullptr, "Allocated sensor VeskQoS with reporting period 1 sec"},
        {"VeskDiskCap", 86399, 86399000000ULL,
         "Sensor group VeskDiskCap, VeskPoolCap and VeskInodeCap started with a smaller than the recommended "
         "period, 86399 secs instead of 86400",
         "Allocated sensor VeskDiskCap with reporting period 86399 sec"},
        {"VeskDiskCap", 86400, 86400000000ULL, nullptr, "Allocated sensor VeskDiskCap with reporting period 86400 sec"},
        {"TestSensor2", 7, 7000000, nullptr, "Allocated sensor TestSensor2 with reporting period 7 sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.period));
        log.clear();
        std::unique_ptr<AbstractSensor> s(ctrl->getSensorByName(c.name, c.period, "netdev_name=lo"));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getPollPeriod(), c.expectedMicros);
        EXPECT_EQ(s->getFilter(), "netdev_name=lo");
        EXPECT_EQ(countContaining(log, esWarning, ""), c.warning != nullptr ? 1u : 0u);
        if (c.warning != nullptr) {
            EXPECT_EQ(log.count(esWarning, c.warning), 1u);
        }
        EXPECT_EQ(log.count(esInfo, c.info), 1u);
    }
}

TEST_F(CtrlTest, FastModeBelowOneSecond) {
    // The sensor's own period (999999 us) stays when none is configured.
    std::unique_ptr<AbstractSensor> fast(ctrl->getSensorByName("TestSensor1", 0, ""));
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->getPollPeriod(), 999999u);
    EXPECT_EQ(log.count(esInfo, "Allocated sensor TestSensor1 with *FAST_MODE* turned on"), 1u);
    std::unique_ptr<AbstractSensor> second(ctrl->getSensorByName("TestSensor1", 1, ""));
    EXPECT_EQ(log.count(esInfo, "Allocated sensor TestSensor1 with reporting period 1 sec"), 1u);
}

TEST_F(CtrlTest, UnknownSensorNameIsLoggedTwiceAndGivesNull) {
    EXPECT_EQ(ctrl->getSensorByName("NoSuchSensor", 5, ""), nullptr);
    std::vector<CapturingLogger::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Unknown sensor NoSuchSensor in configuration.");
    EXPECT_EQ(lines[1].text,
              "Please check that the sensor name is correct, or if this is a generic sensor (protocols), make "
              "sure that the sensor configuration includes the entry: type = \"Generic\" ");
}

TEST_F(CtrlTest, InitialDelayLadder) {
    struct Case {
        uint64_t periodSecs;
        uint64_t delaySecs;
    };
    const Case cases[] = {
        {1, 0},        {3599, 0},     {3600, 1200},  {10799, 3599},  {10800, 3600},
        {43199, 3600}, {43200, 7200}, {86399, 7200}, {86400, 10800}, {1000000, 10800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periodSecs);
        log.clear();
        EXPECT_EQ(ctrl->getInitialDelay(c.periodSecs * 1000000, "CPU") / 1000000, c.delaySecs);
        if (c.delaySecs == 0)
            EXPECT_TRUE(log.lines().empty());
        else
            EXPECT_EQ(log.count(esInfo,
                                "Set initial delay time for sensor CPU to " + std::to_string(c.delaySecs) + " seconds"),
                      1u);
    }
    // Just below the hour boundary, in microseconds.
    EXPECT_EQ(ctrl->getInitialDelay(3599999999ULL, "CPU"), 0u);
    EXPECT_EQ(ctrl->getInitialDelay(86399999999ULL, "CPU"), 7200000000ULL);
}

TEST_F(CtrlTest, SendLogMsgAppendsTheErrorAndKeepsWithin252Bytes) {
    ctrl->sendLogMsg(0, "Could not send data request to %s", "CPU");
    ctrl->sendLogMsg(EPIPE, "Could not send data request to %s", "CPU");
    const std::string longName(300, 'x');
    ctrl->sendLogMsg(EPIPE, "%s", longName.c_str());
    ctrl->sendLogMsg(EPIPE, "%s", std::string(245, 'y').c_str());
    std::vector<CapturingLogger::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].severity, esError);
    EXPECT_EQ(lines[0].text, "Could not send data request to CPU");
    EXPECT_EQ(lines[1].text, std::string("Could not send data request to CPU: ") + strerror(EPIPE) + " (errno " +
                                 std::to_string(EPIPE) + ")");
    EXPECT_EQ(lines[2].text, std::string(251, 'x')) << "cut, no error text";
    EXPECT_EQ(lines[3].text.size(), 251u);
    EXPECT_EQ(lines[3].text.substr(0, 247), std::string(245, 'y') + ": ");
}

TEST_F(CtrlTest, UpdateSensorPeriodChangesRunningSensorsOnly) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    ASSERT_TRUE(ctrl->addSensor(s, nullptr));
    s->setPollPeriod(5000000);

    struct Step {
        std::vector<std::pair<std::string, int>> entries;
        uint64_t expectedMicros;
        size_t events;
        std::vector<std::pair<LogNameSpace::ErrorSeverity, std::string>> lines;
    };
    const Step steps[] = {
        {{{"TestSensor1", 5}, {"CPU", 9}}, 5000000, 0, {}},  // unchanged, and a sensor not created
        {{{"TestSensor1", 0}},
         0,
         1,
         {{esInfo,
           "updateSensorPeriod: Sensor TestSensor1 has period 5 sec. We deactivate it by removing the "
           "event timer."},
          {esInfo, "updateSensorPeriod: change period value for sensor TestSensor1 from 5 to 0 sec"}}},
        {{{"TestSensor1", -3}},
         0,
         0,
         {{esWarning, "updateSensorPeriod: period value for sensor TestSensor1 is negative. Set to 0."}}},
        {{{"TestSensor1", 7}},
         7000000,
         1,
         {{esInfo,
           "updateSensorPeriod: Sensor TestSensor1 has period 0 sec. We try to reactivate it by "
           "configuration reload."},
          {esInfo, "updateSensorPeriod: change period value for sensor TestSensor1 from 0 to 7 sec"}}},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& st = steps[i];
        SCOPED_TRACE(i);
        log.clear();
        ConfigOptions o;
        o.sensors = st.entries;
        ctrl->updateSensorPeriod(*makeConfig(o));
        EXPECT_EQ(s->getPollPeriod(), st.expectedMicros);
        std::vector<sensorMsgHdr*> events = drain();
        EXPECT_EQ(events.size(), st.events);
        for (sensorMsgHdr* m : events) {
            EXPECT_EQ(m->command, sensorUpdatePeriod);
            EXPECT_EQ(m->sensorID, SensorID::TestSensor1);
            delete m;
        }
        std::vector<CapturingLogger::Line> lines = log.lines();
        ASSERT_EQ(lines.size(), st.lines.size());
        for (size_t l = 0; l < lines.size(); ++l) {
            EXPECT_EQ(lines[l].severity, st.lines[l].first);
            EXPECT_EQ(lines[l].text, st.lines[l].second);
        }
    }

    // An entry without a period leaves the sensor as it runs.
    ConfigOptions o;
    o.sensors = {{"TestSensor1", 0}};
    o.sensorsWithoutPeriod = true;
    ctrl->updateSensorPeriod(*makeConfig(o));
    EXPECT_EQ(s->getPollPeriod(), 7000000u);
    EXPECT_TRUE(drain().empty());
}

TEST_F(CtrlTest, UpdateSensorRemoteFSmonitorSetsTheClassWideFlag) {
    SensorCtrl::updateSensorRemoteFSmonitor(false);
    EXPECT_FALSE(AbstractSensor::monRemoteFs.load());
    SensorCtrl::updateSensorRemoteFSmonitor(true);
    EXPECT_TRUE(AbstractSensor::monRemoteFs.load());
    EXPECT_TRUE(drain().empty());
}

// ------------------------------------------------------------ the loop, sensor side played by the test

class LoopTest : public CtrlTest {
protected:
    void SetUp() override {
        CtrlTest::SetUp();
        fake = newFake(SensorID::TestSensor1);
        fake->setPollPeriod(100000);
        ASSERT_TRUE(ctrl->addSensor(fake, nullptr));
        // As if its thread had been started: the loop waits for its registration.
        ctrl->getSensorBlocks()[0]->threadStarted = true;
        sets[0] = {0, 120, nullptr};
        beforeLoop();
        loop = std::thread([this] { ctrl->runLoop(); });
    }
    virtual void beforeLoop() {}
    void TearDown() override {
        ctrl->getCtrlQueue().close();
        if (loop.joinable()) loop.join();
        sensorMsgHdr* m = nullptr;
        while (getMsg(myQueue, m, 0) == 0) delete m;
    }

    // The next request for the sensor, 0 when none comes within the time.
    uint32_t next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        sensorMsgHdr* m = nullptr;
        if (getMsg(myQueue, m, static_cast<int64_t>(timeout.count()) * 1000) != 0 || m == nullptr) return 0;
        uint32_t cmd = m->command;
        delete m;
        return cmd;
    }
    void toCtrl(msgCmd cmd, int rc = 0) { sendReply(ctrl->getCtrlQueue(), cmd, rc, SensorID::TestSensor1); }
    void registerSensor() { ASSERT_TRUE(sendRegister(ctrl->getCtrlQueue(), &myQueue, SensorID::TestSensor1)); }
    void stopRequest() { ASSERT_TRUE(sendEvent(ctrl->getCtrlQueue(), sensorShutdownReq, SensorID::Controller)); }
    // Stops the loop the regular way (the sensor answers its shutdown) and
    // waits for it; the block may be read afterwards.
    void finish() {
        stopRequest();
        uint32_t cmd = 0;
        for (int i = 0; i < 100 && (cmd = next()) != sensorShutdownReq && cmd != 0; ++i) {
        }
        ASSERT_EQ(cmd, sensorShutdownReq);
        toCtrl(sensorShutdownRep);
        loop.join();
        EXPECT_TRUE(ctrl->sensorThreadsEnded());
    }
    SensorCtrlBlock& block() { return *ctrl->getSensorBlocks()[0]; }
    void answerData() { sendMetrics(ctrl->getCtrlQueue(), sensorGetDataRep, 1000, 0, sets, SensorID::TestSensor1); }
    void answerStatus() {
        sensorStatus st{};
        sendStatus(ctrl->getCtrlQueue(), sensorStatusRep, &st, SensorID::TestSensor1);
    }

    FakeSensor* fake = nullptr;
    sensorQueue_t myQueue;
    dataSet_t sets[1];
    std::thread loop;
};

TEST_F(LoopTest, RegistrationAfterTheStopGetsShutdownInsteadOfInit) {
    stopRequest();
    registerSensor();
    EXPECT_EQ(next(), sensorShutdownReq);
    toCtrl(sensorShutdownRep);
    loop.join();
    EXPECT_TRUE(ctrl->sensorThreadsEnded());
    EXPECT_EQ(block().runState, sensorStopped);
    EXPECT_EQ(fake->initCalls.load(), 0);
    EXPECT_EQ(log.count(esInfo, "Sensor has stopped: TestSensor1"), 1u);
}

TEST_F(LoopTest, InitReplyOfASensorShuttingDownIsIgnored) {
    registerSensor();
    EXPECT_EQ(next(), sensorInitReq);
    stopRequest();
    EXPECT_EQ(next(), sensorShutdownReq);
    toCtrl(sensorInitRep, 0);
    // Neither a poll timer nor a data request for a sensor going down.
    EXPECT_EQ(next(std::chrono::milliseconds(400)), 0u);
    toCtrl(sensorShutdownRep);
    loop.join();
    EXPECT_TRUE(ctrl->sensorThreadsEnded());
    EXPECT_EQ(block().runState, sensorStopped);
    EXPECT_EQ(block().sensor->getTimerID(), 0u);
}

TEST_F(LoopTest, StatusReplyThatAnswersADataRequestCountsAsItsAnswer) {
    registerSensor();
    EXPECT_EQ(next(), sensorInitReq);
    toCtrl(sensorInitRep, 0);
    for (int poll = 0; poll < 3; ++poll) {
        SCOPED_TRACE(poll);
        ASSERT_EQ(next(), sensorGetDataReq);
        answerStatus();  // the poll failed
    }
    ASSERT_EQ(next(), sensorGetDataReq);
    answerStatus();
    finish();
    EXPECT_EQ(block().dataReqsOut, 0u);
    EXPECT_TRUE(block().pendingRequests.empty());
}

TEST_F(LoopTest, OrdinaryStatusReplyDoesNotAnswerTheDataRequest) {
    fake->setPollPeriod(1050000);  // above one second: slow sensors get status requests
    registerSensor();
    EXPECT_EQ(next(), sensorInitReq);
    toCtrl(sensorInitRep, 0);
    ASSERT_EQ(next(), sensorGetDataReq);
    // No answer by the next due time: a status request instead of data.
    ASSERT_EQ(next(), sensorStatusReq);
    EXPECT_EQ(log.count(esError, "sensor TestSensor1 slow to respond. Too many outstanding data requests."), 1u);
    // The sensor answers in order: the data, then (after the next data
    // request went out) the status request.
    answerData();
    ASSERT_EQ(next(), sensorGetDataReq);
    answerStatus();
    finish();
    EXPECT_EQ(log.count(esError,
                        "Sensor TestSensor1 reports no error despite slow response, number of reports 0, "
                        "time of first report: 0 time of most recent report: 0"),
              1u);
    // The status reply answered the status request: the second data request is still out.
    EXPECT_EQ(block().dataReqsOut, 1u);
    ASSERT_EQ(block().pendingRequests.size(), 1u);
    EXPECT_TRUE(block().pendingRequests.front());
}

TEST_F(LoopTest, APollLatePastAShortPeriodIsToldOncePerEpisode) {
    fake->setPollPeriod(500000);  // short: no status requests at such a period
    const std::string late = "getData in TestSensor1 took more than 0.500000 seconds";
    const std::string closing = "getData in TestSensor1 answered within 0.500000 seconds again; ";
    const auto dueTimesPass = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1300)); };
    const auto oneDueTimePasses = [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); };
    registerSensor();
    EXPECT_EQ(next(), sensorInitReq);
    toCtrl(sensorInitRep, 0);
    ASSERT_EQ(next(), sensorGetDataReq);
    // Unanswered over two due times, then answered late and again slow:
    // one episode, one line.
    dueTimesPass();
    EXPECT_EQ(log.count(esWarning, late), 1u);
    answerData();
    ASSERT_EQ(next(), sensorGetDataReq);
    dueTimesPass();
    EXPECT_EQ(log.count(esWarning, late), 1u);
    // Polls alternating prompt and late stay in the episode.
    for (int pair = 0; pair < 3; ++pair) {
        answerData();
        ASSERT_EQ(next(), sensorGetDataReq);
        answerData();
        ASSERT_EQ(next(), sensorGetDataReq);
        oneDueTimePasses();
    }
    EXPECT_EQ(log.count(esWarning, late), 1u);
    EXPECT_EQ(countContaining(log, esWarning, closing), 0u);
    // Prompt answers end it, once they have lasted the span, with its counts:
    // the two slow requests skipped two polls each, the three late ones of
    // the pairs one each.
    const auto promptSince = std::chrono::steady_clock::now();
    for (int poll = 0; poll < 30 && countContaining(log, esWarning, closing) == 0; ++poll) {
        answerData();
        ASSERT_EQ(next(), sensorGetDataReq);
        if (std::chrono::steady_clock::now() - promptSince < std::chrono::microseconds(LATE_EPISODE_PROMPT_SPAN_MICROS)) {
            ASSERT_EQ(countContaining(log, esWarning, closing), 0u) << "ended before the span";
        }
    }
    EXPECT_EQ(log.count(esWarning, closing + "7 polls were skipped in this episode (5 requests took longer than the "
                                              "period)"),
              1u);
    // The next late poll opens another episode, which the stop ends.
    dueTimesPass();
    EXPECT_EQ(log.count(esWarning, late), 2u);
    answerData();
    finish();
    EXPECT_EQ(countContaining(log, esWarning, closing), 1u);
    EXPECT_EQ(log.count(esWarning, "getData in TestSensor1 was still late at the stop; 2 polls were skipped in this "
                                   "episode (1 request took longer than the period)"),
              1u);
    EXPECT_EQ(countContaining(log, esError, "slow to respond"), 0u);
}

TEST_F(LoopTest, PeriodUpdateRemovesAndReArmsThePollTimer) {
    fake->setPollPeriod(1000000);
    registerSensor();
    EXPECT_EQ(next(), sensorInitReq);
    toCtrl(sensorInitRep, 0);
    ASSERT_EQ(next(), sensorGetDataReq);
    answerData();

    ConfigOptions off;
    off.sensors = {{"TestSensor1", 0}};
    ctrl->updateSensorPeriod(*makeConfig(off));
    EXPECT_EQ(next(std::chrono::milliseconds(1500)), 0u) << "period 0: no more polls";

    ConfigOptions on;
    on.sensors = {{"TestSensor1", 1}};
    ctrl->updateSensorPeriod(*makeConfig(on));
    EXPECT_EQ(next(std::chrono::milliseconds(500)), sensorGetDataReq) << "re-armed with delay 0";
    EXPECT_EQ(log.count(esInfo, "updateSensorPeriod: change period value for sensor TestSensor1 from 0 to 1 sec"), 1u);
}

class BlasterLoopTest : public LoopTest {
protected:
    void beforeLoop() override { ctrl->setBlasterMode(1000, 1000); }
};

// A reload that names the blaster sensor must not give it a poll timer beside
// its pacing: the timer would find its one request out and report it slow.
TEST_F(BlasterLoopTest, PeriodUpdateAddsNoPollTimer) {
    registerSensor();
    EXPECT_EQ(next(), sensorInitReq);
    toCtrl(sensorInitRep, 0);
    ASSERT_EQ(next(), sensorGetDataReq);

    ConfigOptions reload;
    reload.sensors = {{"TestSensor1", 2}};
    ctrl->updateSensorPeriod(*makeConfig(reload));
    EXPECT_EQ(next(std::chrono::milliseconds(500)), 0u) << "no timer poll while the request is out";
    EXPECT_EQ(log.count(esError, "sensor TestSensor1 slow to respond. Too many outstanding data requests."), 0u);
    answerData();
    EXPECT_EQ(next(), sensorGetDataReq) << "the pacing goes on";
}

TEST_F(LoopTest, PeriodUpdateBeforeInitLeavesOneTimer) {
    registerSensor();
    EXPECT_EQ(next(), sensorInitReq);
    fake->setPollPeriod(200000);
    ASSERT_TRUE(sendEvent(ctrl->getCtrlQueue(), sensorUpdatePeriod, SensorID::TestSensor1));
    toCtrl(sensorInitRep, 0);
    // Count the polls over a second, answering each: one timer gives about five.
    int polls = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
    while (std::chrono::steady_clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || next(left) != sensorGetDataReq) continue;
        ++polls;
        answerData();
    }
    EXPECT_GE(polls, 3);
    EXPECT_LE(polls, 7);
}

TEST_F(LoopTest, StopWithoutRegisteredSensorsEndsWhenNoThreadIsPending) {
    ctrl->getSensorBlocks()[0]->threadStarted = false;  // its thread could not start
    stopRequest();
    loop.join();
    EXPECT_TRUE(ctrl->sensorThreadsEnded());
    EXPECT_EQ(next(std::chrono::milliseconds(0)), 0u);
}

// A sensor queue refuses a request only once it is closed; the line says
// so, and carries no error number left over from elsewhere.
TEST_F(LoopTest, ARequestRefusedByAClosedSensorQueueSaysWhy) {
    myQueue.close();
    errno = EBADF;
    registerSensor();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return log.count(esError, "Could not send init request to sensor TestSensor1: its queue is closed") == 1; }));
    EXPECT_EQ(countContaining(log, esError, "errno"), 0u);
}

// A queue closed by the stop is how the loop is meant to end, not a failed
// receive: closed while the loop waits, and closed before it starts.
TEST_F(LoopTest, AQueueClosedByTheStopEndsTheLoopWithoutAnErrorLine) {
    registerSensor();
    ASSERT_EQ(next(), sensorInitReq);  // the loop runs and waits for the init answer
    ctrl->getCtrlQueue().close();
    loop.join();
    EXPECT_EQ(countContaining(log, esError, ""), 0u) << "closed while waiting";
    ctrl->runLoop();
    EXPECT_EQ(countContaining(log, esError, ""), 0u) << "closed at the start";
}

// The loop exporting to a collector, with reply times chosen by the test.
class LoopExportTest : public LoopTest {
protected:
    ConfigOptions options() override {
        ConfigOptions o;
        if (collector.start()) o.collectorPorts.push_back(std::to_string(collector.port()));
        return o;
    }
    void answerData(uint64_t curTime, const dataSet_t* data) {
        ASSERT_TRUE(sendMetrics(ctrl->getCtrlQueue(), sensorGetDataRep, curTime, 0, data, SensorID::TestSensor1));
    }
    // Registers and initialises the sensor, up to its first data request.
    void upToTheFirstPoll() {
        registerSensor();
        ASSERT_EQ(next(), sensorInitReq);
        toCtrl(sensorInitRep, 0);
        ASSERT_EQ(next(), sensorGetDataReq);
    }
    // The stop while a poll is out: answered with `data`, then the shutdown.
    void stopAnswering(uint64_t curTime, const dataSet_t* data) {
        stopRequest();
        answerData(curTime, data);
        ASSERT_EQ(next(), sensorShutdownReq);
        toCtrl(sensorShutdownRep);
        loop.join();
    }
    // The line for a collector that missed the answer at the stop.
    static std::string missedAtStopLine(const TestCollector& col, bool lost) {
        return "Sensor TestSensor1 answered its last poll, but the collector at 127.0.0.1 (127.0.0.1) for service " +
               std::to_string(col.port()) + " could not take it at the stop" + (lost ? ": its sample is lost" : "");
    }

    TestCollector collector;
};

TEST_F(LoopExportTest, ExportTimeRoundsToTheNearestSecondAndEmptyRepliesAreNotSent) {
    ASSERT_NE(collector.port(), 0);
    registerSensor();
    ASSERT_EQ(next(), sensorInitReq);
    toCtrl(sensorInitRep, 0);
    std::vector<uint8_t> records = makeRecords(1, 120);
    const dataSet_t full[1] = {{1, 120, records.data()}};
    const dataSet_t empty[1] = {{0, 120, nullptr}};
    struct Reply {
        uint64_t curTime;
        const dataSet_t* data;
    };
    // The empty reply would show as export time 5.
    for (Reply r : {Reply{5000, empty}, Reply{1499, full}, Reply{1500, full}}) {
        ASSERT_EQ(next(), sensorGetDataReq);
        answerData(r.curTime, r.data);
    }
    ASSERT_EQ(next(), sensorGetDataReq);
    finish();

    ASSERT_TRUE(collector.waitForMessages(3, kWait));
    IpfixStreamChecker checker;
    IpfixConnection c = checker.check(collector.bytes(0));
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_EQ(c.messages.size(), 3u);
    EXPECT_TRUE(c.messages[0].hasTemplateSet());
    EXPECT_EQ(c.messages[1].exportTime, 1u) << "1499 ms";
    EXPECT_EQ(c.messages[2].exportTime, 2u) << "1500 ms";
}

// The record bytes of every data message (template messages skipped), in order.
std::string exportedRecordBytes(const IpfixConnection& c) {
    std::string bytes;
    for (const IpfixMessage& m : c.messages)
        for (const testsupport::IpfixSet& set : m.sets)
            if (set.isDataSet() && !m.hasTemplateSet())
                for (const testsupport::IpfixRecord& r : set.records)
                    for (const std::string& field : r.values) bytes += field;
    return bytes;
}

// A stop while a poll is out: no more polls, the answer is exported, and only
// then is the sensor asked to shut down (which may free the records).
TEST_F(LoopExportTest, AStopWaitsForThePollOutAndExportsItsAnswerBeforeTheShutdown) {
    ASSERT_NE(collector.port(), 0);
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    stopRequest();
    // Several due times of the 100 ms period pass: neither a poll nor the shutdown.
    EXPECT_EQ(next(std::chrono::milliseconds(500)), 0u);

    std::vector<uint8_t> records = makeRecords(2, 120);
    const std::vector<uint8_t> sent = records;
    const dataSet_t full[1] = {{2, 120, records.data()}};
    answerData(1000, full);
    ASSERT_EQ(next(), sensorShutdownReq);
    std::fill(records.begin(), records.end(), uint8_t{0xEE});  // the sensor's shutdown reuses its buffer
    toCtrl(sensorShutdownRep);
    loop.join();
    EXPECT_TRUE(ctrl->sensorThreadsEnded());
    EXPECT_EQ(countContaining(log, esError, "stop limit"), 0u);
    EXPECT_EQ(countContaining(log, esError, "its sample is lost"), 0u);

    ASSERT_TRUE(collector.waitForMessages(2, kWait));
    IpfixStreamChecker checker;
    IpfixConnection c = checker.check(collector.bytes(0));
    EXPECT_TRUE(checker.ok()) << checker.errorText();
    ASSERT_EQ(c.messages.size(), 2u);
    EXPECT_EQ(exportedRecordBytes(c), asString(sent));
}

// The answer that misses the stop's wait: the sensor is asked to shut down
// with one line naming it, and its late answer (the records may be freed by
// now) is not exported.
TEST_F(LoopExportTest, AnAnswerThatMissesTheStopLimitIsDroppedWithOneLine) {
    ASSERT_NE(collector.port(), 0);
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    const auto begin = std::chrono::steady_clock::now();
    stopRequest();
    ASSERT_EQ(next(std::chrono::seconds(TERM_TIMEOUT + 2)), sensorShutdownReq);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::microseconds(STOP_REPLY_WAIT_MICROS));
    EXPECT_EQ(log.count(esError,
                        "Sensor TestSensor1 did not answer its last poll within the stop limit: its sample is lost"),
              1u);
    std::vector<uint8_t> records = makeRecords(1, 120);
    const dataSet_t full[1] = {{1, 120, records.data()}};
    answerData(1000, full);
    toCtrl(sensorShutdownRep);
    loop.join();
    EXPECT_TRUE(ctrl->sensorThreadsEnded());
    EXPECT_EQ(countContaining(log, esError, "stop limit"), 1u);
    EXPECT_FALSE(collector.waitForMessages(1, std::chrono::milliseconds(500)));
}

// The answer to the poll that was out at the stop, when the collector has
// gone (after a delivered sample, or before the first): nothing later makes
// up for it, so one line names the sensor.
class CollectorGoneAtStop : public LoopExportTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CollectorGoneAtStop, TheSampleItCannotTakeIsLoggedAsLost) {
    const bool deliveredBefore = GetParam();
    std::vector<uint8_t> records = makeRecords(1, 120);
    const dataSet_t full[1] = {{1, 120, records.data()}};
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    if (deliveredBefore) {
        answerData(1000, full);
        ASSERT_TRUE(collector.waitForMessages(2, kWait));
        ASSERT_EQ(next(), sensorGetDataReq);
    }
    ASSERT_TRUE(collector.stopListening());
    collector.resetAllConnections();
    ASSERT_NO_FATAL_FAILURE(stopAnswering(2000, full));
    EXPECT_EQ(log.count(esError, missedAtStopLine(collector, true)), 1u);
    EXPECT_EQ(countContaining(log, esError, "stop limit"), 0u);
}

INSTANTIATE_TEST_SUITE_P(DeliveredBefore, CollectorGoneAtStop, ::testing::Bool());

// The answer at the stop whose records do not match their template: no
// collector gets them, and nothing later makes up for them.
TEST_F(LoopExportTest, RecordsThatDoNotMatchTheirTemplateAtTheStopAreLoggedAsLost) {
    ASSERT_NE(collector.port(), 0);
    std::vector<uint8_t> records = makeRecords(1, 120);
    const dataSet_t shortRecords[1] = {{1, 100, records.data()}};
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    ASSERT_NO_FATAL_FAILURE(stopAnswering(2000, shortRecords));
    EXPECT_EQ(log.count(esError, "Template length: 120, data set length: 100"), 1u);
    EXPECT_EQ(log.count(esError, missedAtStopLine(collector, true)), 1u);
    EXPECT_EQ(countContaining(log, esError, "answered its last poll"), 1u);
    EXPECT_EQ(countContaining(log, esError, "stop limit"), 0u);
}

// Two collectors at the stop, one or both gone: each that misses the last
// sample is named, and the sample is called lost only when neither took it.
struct GoneAtStopCase {
    const char* name;
    bool gone[2];
};

class TwoCollectorsAtStop : public LoopExportTest, public ::testing::WithParamInterface<GoneAtStopCase> {
protected:
    ConfigOptions options() override {
        ConfigOptions o = LoopExportTest::options();
        if (second.start()) o.collectorPorts.push_back(std::to_string(second.port()));
        return o;
    }
    TestCollector second;
};

TEST_P(TwoCollectorsAtStop, EachCollectorThatMissesTheLastSampleIsNamed) {
    const GoneAtStopCase& c = GetParam();
    TestCollector* both[2] = {&collector, &second};
    ASSERT_NE(second.port(), 0);
    std::vector<uint8_t> records = makeRecords(1, 120);
    const dataSet_t full[1] = {{1, 120, records.data()}};
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    answerData(1000, full);
    for (TestCollector* col : both) ASSERT_TRUE(col->waitForMessages(2, kWait));
    ASSERT_EQ(next(), sensorGetDataReq);
    for (size_t i = 0; i < 2; ++i) {
        if (!c.gone[i]) continue;
        ASSERT_TRUE(both[i]->stopListening());
        both[i]->resetAllConnections();
    }
    ASSERT_NO_FATAL_FAILURE(stopAnswering(2000, full));

    const bool lost = c.gone[0] && c.gone[1];
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.count(esError, missedAtStopLine(*both[i], lost)), c.gone[i] ? 1u : 0u);
        // The sample that line names is not counted again where the collector is given up.
        const std::string givenUp = "Collector at 127.0.0.1 (127.0.0.1) for service " +
                                    std::to_string(both[i]->port()) + " is given up at the stop: ";
        EXPECT_EQ(countContaining(log, esError, givenUp + "it was not connected"), c.gone[i] ? 1u : 0u);
        EXPECT_EQ(countContaining(log, esError, givenUp + "1 samples were missed"), 0u);
        if (!c.gone[i]) {
            EXPECT_TRUE(both[i]->waitForMessages(3, kWait)) << "the last sample reached it";
        }
    }
    EXPECT_EQ(countContaining(log, esError, "answered its last poll"), c.gone[0] + c.gone[1] + 0u);
    EXPECT_EQ(countContaining(log, esError, "lost"), lost ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Gone, TwoCollectorsAtStop,
                         ::testing::Values(GoneAtStopCase{"FirstGone", {true, false}},
                                           GoneAtStopCase{"SecondGone", {false, true}},
                                           GoneAtStopCase{"BothGone", {true, true}}),
                         [](const ::testing::TestParamInfo<GoneAtStopCase>& p) { return std::string(p.param.name); });

// A collector that is far behind at the stop: the stop finishes the sample
// it has begun, or, when the collector's pace cannot finish it in time, its
// begun message; it drops the rest and says so. What the connection has not
// had acknowledged when the stop closes it is lost, counted, and never
// delivered later.
class SlowCollectorAtStop : public LoopExportTest {
protected:
    ConfigOptions options() override {
        collector.setReceiveBufferSize(16384);
        return LoopExportTest::options();
    }
    std::string name() const {
        return "Collector at 127.0.0.1 (127.0.0.1) for service " + std::to_string(collector.port());
    }
    // Polls answered with `data` until the collector is behind; how many.
    uint32_t pollUntilBehind(const dataSet_t* data) {
        uint32_t polls = 0;
        while (polls < 200 && countContaining(log, esError, name() + " cannot keep up") == 0) {
            answerData(++polls * 1000, data);
            EXPECT_EQ(next(), sensorGetDataReq);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(countContaining(log, esError, name() + " cannot keep up"), 1u);
        return polls;
    }
    // What the collector gets once it reads all there is, after the stop
    // closed its connection.
    IpfixConnection streamAfterStop(bool wholeMessages) {
        collector.setReadRate(0);
        collector.resumeReading();
        EXPECT_TRUE(collector.waitForClosed(0, kWait));
        IpfixStreamChecker::Options o;
        o.allowPartialTail = !wholeMessages;
        IpfixStreamChecker checker(o);
        IpfixConnection c = checker.check(collector.bytes(0));
        EXPECT_TRUE(checker.ok()) << checker.errorText();
        return c;
    }
};

// A collector's pace until the stop, and the size of the samples: large
// ones that its connection holds a part of, or small ones it holds many of.
struct StopCase {
    const char* name;
    size_t bytesPerSecond;  // 0: it never reads
    uint32_t records;       // of 120 bytes a sample
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopBehindAPace : public SlowCollectorAtStop, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopBehindAPace, WhatItDidNotTakeIsCountedAndASampleLeftIncompleteIsSaidSo) {
    ASSERT_NE(collector.port(), 0);
    const StopCase& c = GetParam();
    if (c.bytesPerSecond == 0)
        collector.stopReading();
    else
        collector.setReadRate(c.bytesPerSecond);
    std::vector<uint8_t> records = makeRecords(c.records, 120);
    const dataSet_t full[1] = {{c.records, 120, records.data()}};
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    const uint32_t polls = pollUntilBehind(full) + 1;

    const auto stopAt = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(stopAnswering(50000, full));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(TERM_TIMEOUT));
    EXPECT_EQ(countContaining(log, esError, name() + " did not catch up before the stop: "), 1u);
    const IpfixConnection stream = streamAfterStop(false);
    size_t whole = 0;
    size_t cut = 0;
    for (const auto& sample : stream.recordsByExportTime()) (sample.second == c.records ? whole : cut) += 1;
    // A sample arrives in part only when a line says so.
    const size_t saidIncomplete = countContaining(log, esError, "incomplete");
    EXPECT_LE(cut, saidIncomplete) << logText(log);
    EXPECT_TRUE(!stream.partialTail || saidIncomplete != 0) << logText(log);
    EXPECT_EQ(whole + samplesCounted(log), polls) << "every poll arrives whole or is counted once\n" << logText(log);
}

INSTANTIATE_TEST_SUITE_P(Paces, StopBehindAPace,
                         ::testing::Values(StopCase{"ReadsSlowlyLargeSamples", 64 * 1024, 8000},
                                           StopCase{"NeverReadsLargeSamples", 0, 8000},
                                           StopCase{"NeverReadsSmallSamples", 0, 200}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

TEST_F(SlowCollectorAtStop, TheBegunSampleIsFinishedWhenTheCollectorTakesItInTime) {
    ASSERT_NE(collector.port(), 0);
    collector.stopReading();
    // 7.2 MB a sample, far beyond what the connection buffers (megabytes on loopback).
    std::vector<uint8_t> records = makeRecords(60000, 120);
    const dataSet_t full[1] = {{60000, 120, records.data()}};
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    pollUntilBehind(full);

    // It reads again as the stop begins: its begun sample arrives whole.
    stopRequest();
    collector.resumeReading();
    answerData(50000, full);
    ASSERT_EQ(next(), sensorShutdownReq);
    toCtrl(sensorShutdownRep);
    loop.join();
    // Its run of drops ends one way or the other, once.
    EXPECT_EQ(countContaining(log, esError, name() + " did not catch up before the stop: ") +
                  countContaining(log, esInfo, name() + " has caught up: "),
              1u);
    EXPECT_EQ(countContaining(log, esError, "incomplete"), 0u);
    EXPECT_EQ(countContaining(log, esError, "cut short"), 0u);

    const std::map<uint32_t, size_t> samples = streamAfterStop(true).recordsByExportTime();
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) EXPECT_EQ(sample.second, 60000u) << "sample " << sample.first;
}

// A collector whose connection fails while the stop waits for it is given
// up, not reconnected, and the samples it lost with the connection are
// counted.
TEST_F(SlowCollectorAtStop, ACollectorThatFailsDuringTheStopIsGivenUpAndItsLossCounted) {
    ASSERT_NE(collector.port(), 0);
    collector.stopReading();
    // 7.2 MB a sample, far beyond what the connection buffers.
    std::vector<uint8_t> records = makeRecords(60000, 120);
    const dataSet_t full[1] = {{60000, 120, records.data()}};
    ASSERT_NO_FATAL_FAILURE(upToTheFirstPoll());
    answerData(1000, full);
    ASSERT_EQ(next(), sensorGetDataReq);
    stopRequest();
    answerData(2000, full);
    ASSERT_EQ(next(), sensorShutdownReq);
    collector.resetAllConnections();
    toCtrl(sensorShutdownRep);
    loop.join();
    EXPECT_EQ(countContaining(log, esError, "Reconnecting"), 0u);
    EXPECT_EQ(countContaining(log, esError, "Sending to 127.0.0.1 failed during the stop: the collector is given up") +
                  countContaining(log, esError, "Error on socket to 127.0.0.1"),
              1u);
    EXPECT_EQ(countContaining(log, esError, name() + " is given up at the stop: "), 1u);
    EXPECT_EQ(countContaining(log, esError, name() + " is given up at the stop: 0 samples"), 0u);
}

// Two sensors polled together; the test answers for both.
class TwoSensorLoopTest : public CtrlTest {
protected:
    ConfigOptions options() override {
        ConfigOptions o;
        if (collector.start()) o.collectorPorts.push_back(std::to_string(collector.port()));
        return o;
    }
    void SetUp() override {
        CtrlTest::SetUp();
        for (SensorID::SensorID sid : {SensorID::TestSensor1, SensorID::TestSensor2}) {
            FakeSensor* f = newFake(sid);
            // Ten minutes: only the hold bound, not the next round, can export a reply.
            f->setPollPeriod(600ULL * 1000000);
            ASSERT_TRUE(ctrl->addSensor(f, nullptr));
        }
        for (SensorCtrlBlock* cb : ctrl->getSensorBlocks()) cb->threadStarted = true;
        loop = std::thread([this] { ctrl->runLoop(); });
    }
    void TearDown() override {
        ctrl->getCtrlQueue().close();
        if (loop.joinable()) loop.join();
        for (sensorQueue_t* q : {&queue1, &queue2}) {
            sensorMsgHdr* m = nullptr;
            while (getMsg(*q, m, 0) == 0) delete m;
        }
    }
    uint32_t next(sensorQueue_t& q) {
        sensorMsgHdr* m = nullptr;
        if (getMsg(q, m, 5000000) != 0 || m == nullptr) return 0;
        const uint32_t cmd = m->command;
        delete m;
        return cmd;
    }
    // Both sensors registered, initialised and polled once (at the same time).
    void registerAndPollBoth() {
        ASSERT_TRUE(sendRegister(ctrl->getCtrlQueue(), &queue1, SensorID::TestSensor1));
        ASSERT_TRUE(sendRegister(ctrl->getCtrlQueue(), &queue2, SensorID::TestSensor2));
        ASSERT_EQ(next(queue1), sensorInitReq);
        ASSERT_EQ(next(queue2), sensorInitReq);
        sendReply(ctrl->getCtrlQueue(), sensorInitRep, 0, SensorID::TestSensor1);
        sendReply(ctrl->getCtrlQueue(), sensorInitRep, 0, SensorID::TestSensor2);
        ASSERT_EQ(next(queue1), sensorGetDataReq);
        ASSERT_EQ(next(queue2), sensorGetDataReq);
    }
    void answerData(SensorID::SensorID sid, uint64_t curTime) {
        ASSERT_TRUE(sendMetrics(ctrl->getCtrlQueue(), sensorGetDataRep, curTime, 0, full, sid));
    }
    // Messages the collector decoded, the stream checked.
    size_t checkedMessageCount() {
        IpfixStreamChecker checker;
        IpfixConnection c = checker.check(collector.bytes(0));
        EXPECT_TRUE(checker.ok()) << checker.errorText();
        return c.messages.size();
    }

    std::vector<uint8_t> records = makeRecords(1, 120);
    const dataSet_t full[1] = {{1, 120, records.data()}};
    TestCollector collector;
    sensorQueue_t queue1;
    sensorQueue_t queue2;
    std::thread loop;
};

TEST_F(TwoSensorLoopTest, AReplyIsExportedThoughTheOtherSensorOfItsRoundNeverAnswers) {
    ASSERT_NE(collector.port(), 0);
    // Both are polled at once; only the first answers.
    registerAndPollBoth();
    answerData(SensorID::TestSensor1, 1000);
    // Template and data message of the first, long before the next round.
    ASSERT_TRUE(collector.waitForMessages(2, kWait));
    EXPECT_EQ(checkedMessageCount(), 2u);
}

// At a stop each sensor is asked to shut down once its own poll is answered:
// one without a poll out at once, the other after its answer was exported.
TEST_F(TwoSensorLoopTest, AStopShutsEachSensorDownOnceItsPollIsAnswered) {
    ASSERT_NE(collector.port(), 0);
    registerAndPollBoth();
    answerData(SensorID::TestSensor1, 1000);
    ASSERT_TRUE(collector.waitForMessages(2, kWait));

    ASSERT_TRUE(sendEvent(ctrl->getCtrlQueue(), sensorShutdownReq, SensorID::Controller));
    ASSERT_EQ(next(queue1), sensorShutdownReq);
    sendReply(ctrl->getCtrlQueue(), sensorShutdownRep, 0, SensorID::TestSensor1);
    sensorMsgHdr* early = nullptr;
    EXPECT_NE(getMsg(queue2, early, 300000), 0) << "the second sensor's poll is still out";
    delete early;

    answerData(SensorID::TestSensor2, 2000);
    ASSERT_EQ(next(queue2), sensorShutdownReq);
    sendReply(ctrl->getCtrlQueue(), sensorShutdownRep, 0, SensorID::TestSensor2);
    loop.join();
    EXPECT_TRUE(ctrl->sensorThreadsEnded());
    // Template and data message of each sensor.
    ASSERT_TRUE(collector.waitForMessages(4, kWait));
    EXPECT_EQ(checkedMessageCount(), 4u);
}

// ------------------------------------------------------------ the real threads

class ThreadTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (SensorCtrl::thread != nullptr) SensorCtrl::terminateSensorCtrl(&mainLog);
        SensorCtrl::config = nullptr;
        AbstractSensor::setDaemonConfig(nullptr);
    }

    void start(const std::vector<FakeSensor*>& sensors, ConfigOptions o = {},
               const std::function<void(SensorCtrl&)>& extra = {}) {
        ASSERT_TRUE(collector.start());
        o.collectorPorts.push_back(std::to_string(collector.port()));
        cfg = makeConfig(o);
        int rc = SensorCtrl::startSensorCtrl(&mainLog, cfg.get(), [&](SensorCtrl& c) {
            c.setLogger(&log);
            for (FakeSensor* s : sensors) EXPECT_TRUE(c.addSensor(s, nullptr));
            if (extra) extra(c);
        });
        ASSERT_EQ(rc, 0);
        ASSERT_NE(SensorCtrl::sensorCtrl, nullptr);
    }
    void stop() { SensorCtrl::terminateSensorCtrl(&mainLog); }

    // A sensor beside the one under test, polled every period without
    // sending anything: its polls show that due times have come and gone,
    // so a test that expects nothing of the other sensor waits on them.
    static FakeSensor* newMetronome(uint64_t periodMicros) {
        FakeSensor* m = newFake(SensorID::TestSensor2);
        m->setPollMode(FakeSensor::PollMode::Empty);
        m->setPollPeriod(periodMicros);
        return m;
    }
    static bool waitForPolls(const FakeSensor* metronome, int polls) {
        return waitUntil([&] { return metronome->pollCalls.load() >= polls; });
    }

    IpfixConnection decoded() {
        IpfixStreamChecker checker;
        IpfixConnection c = checker.check(collector.bytes(0));
        EXPECT_TRUE(checker.ok()) << checker.errorText();
        return c;
    }

    CapturingLogger log;
    CapturingLogger mainLog;
    TestCollector collector;
    std::unique_ptr<Cfg::Configuration> cfg;
};

TEST_F(ThreadTest, SensorsAreInitialisedPolledExportedAndStopped) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setRecords(0, makeRecords(3, 120));
    s->setPollPeriod(100000);
    start({s});
    EXPECT_EQ(SensorCtrl::startSensorCtrl(&mainLog, cfg.get(), {}), -1) << "one controller at a time";

    ASSERT_TRUE(collector.waitForMessages(4, kWait));
    EXPECT_EQ(s->initCalls.load(), 1);
    EXPECT_EQ(s->initThreadName(), "TestSensor1");
    EXPECT_EQ(log.count(esInfo, "Executing sensor: TestSensor1"), 1u);
    stop();
    EXPECT_EQ(SensorCtrl::sensorCtrl, nullptr);
    EXPECT_EQ(SensorCtrl::thread, nullptr);
    EXPECT_FALSE(SensorCtrl::sensorThreadsMayRun());
    EXPECT_EQ(log.count(esInfo, "Sensor has stopped: TestSensor1"), 1u);
    EXPECT_TRUE(mainLog.lines().empty());

    IpfixConnection c = decoded();
    ASSERT_GE(c.messages.size(), 4u);
    EXPECT_TRUE(c.messages[0].hasTemplateSet());
    for (size_t i = 1; i < c.messages.size(); ++i) EXPECT_EQ(c.messages[i].dataRecordCount(), 3u);
}

TEST_F(ThreadTest, ExportedStreamDecodesWithIndependentTools) {
    if (testsupport::findProgram("ipfixDump").empty() || testsupport::findProgram("tshark").empty())
        GTEST_SKIP() << "ipfixDump or tshark missing (scripts/setup.sh installs them)";
    std::vector<MetricsMetadata> table = fakeTable();
    std::vector<MetricsMetadata> second = tableWithRecordLength(300, 23, 20101);
    table.insert(table.end(), second.begin(), second.end());
    FakeSensor* s = new FakeSensor(SensorID::TestSensor1, table, {4, 26});
    s->setRecords(0, makeRecords(2, 120));
    s->setRecords(1, makeRecords(600, 300));
    s->setPollPeriod(200000);
    start({s});
    // Two polls: per poll two template messages at first, then 1 + 3 data messages.
    ASSERT_TRUE(collector.waitForMessages(2 + 2 * 4, kWait));
    stop();

    const std::string stream = collector.bytes(0);
    for (const testsupport::DecodeVerdict& verdict : testsupport::decodeWithBothDecoders(stream))
        EXPECT_TRUE(verdict.ok) << verdict.describe();
}

TEST_F(ThreadTest, ReplyWithEmptyFirstDataSetIsStillExported) {
    FakeSensor* s = new FakeSensor(SensorID::TestSensor1, twoVirtualSensorTable(), {4, 4});
    s->setRecords(1, makeRecords(2, 150));
    s->setPollPeriod(100000);
    start({s});
    ASSERT_TRUE(collector.waitForMessages(4, kWait));
    stop();

    IpfixConnection c = decoded();
    ASSERT_GE(c.messages.size(), 4u);
    EXPECT_TRUE(c.messages[0].hasTemplateSet());
    EXPECT_EQ(c.messages[1].length, 16u) << "the empty virtual sensor sends its header-only message";
    EXPECT_TRUE(c.messages[2].hasTemplateSet());
    EXPECT_EQ(c.messages[3].dataRecordCount(), 2u);
}

TEST_F(ThreadTest, BlockedSensorHasOneOutstandingRequestAndIsReportedSlow) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setRecords(0, makeRecords(1, 120));
    s->setPollMode(FakeSensor::PollMode::Block);
    s->setPollPeriod(1100000);
    start({s});
    ASSERT_TRUE(s->waitUntilPollBlocked());
    const std::string slow = "sensor TestSensor1 slow to respond. Too many outstanding data requests.";
    ASSERT_TRUE(waitUntil([&] { return log.count(esError, slow) >= 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(s->pollCalls.load(), 1) << "no second data request while one is out";

    // Released, it answers the data request and then each status request.
    s->setPollMode(FakeSensor::PollMode::Data);
    s->releasePoll();
    EXPECT_TRUE(waitUntil([&] {
        return countContaining(log, esError,
                               "Sensor TestSensor1 reports no error despite slow response, number "
                               "of reports 1") >= 2;
    }));
    EXPECT_TRUE(collector.waitForMessages(2, kWait));
}

TEST_F(ThreadTest, BlockedSensorWithOneSecondPeriodOrLessIsNotReported) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setPollMode(FakeSensor::PollMode::Block);
    s->setPollPeriod(250000);
    FakeSensor* metronome = newMetronome(250000);
    start({s, metronome});
    ASSERT_TRUE(s->waitUntilPollBlocked());
    ASSERT_TRUE(waitForPolls(metronome, 4));  // several due times pass
    EXPECT_EQ(s->pollCalls.load(), 1);
    EXPECT_EQ(countContaining(log, esError, "slow to respond"), 0u);
    s->releasePoll();
}

TEST_F(ThreadTest, FailedPollsDoNotStopPolling) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setPollMode(FakeSensor::PollMode::Null);
    s->setStatusCode(7);
    s->setPollPeriod(100000);
    start({s});
    EXPECT_TRUE(waitUntil([&] { return s->pollCalls.load() >= 3; }));
    EXPECT_GE(countContaining(log, esError, "Error on sensor TestSensor1. Error code: 7, number of reports 0"), 1u);
}

TEST_F(ThreadTest, BlasterModePollsAfterEveryReplyOnTheLogicalClock) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setRecords(0, makeRecords(1, 120));
    s->setPollPeriod(0);
    start({s}, {}, [](SensorCtrl& c) { c.setBlasterMode(1000, 1000); });
    ASSERT_TRUE(collector.waitForMessages(6, kWait));
    stop();
    IpfixConnection c = decoded();
    // Sample k is stamped 946681200000 + 1000 k ms: export time 946681200 + k.
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(c.messages[i].exportTime, 946681200u + i);
        EXPECT_EQ(c.messages[i].sequence, i - 1);
    }
}

TEST_F(ThreadTest, BlasterModeGoesOnAfterAFailedPoll) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setPollMode(FakeSensor::PollMode::Null);
    s->setPollPeriod(0);
    start({s}, {}, [](SensorCtrl& c) { c.setBlasterMode(1000, 1000); });
    EXPECT_TRUE(waitUntil([&] { return s->pollCalls.load() >= 5; }));
}

struct DelayCase {
    int delayInitialPoll;
    bool polledAtOnce;
};

class InitialDelay : public ThreadTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(InitialDelay, LongPeriodsWaitForTheirFirstPollUnlessSwitchedOff) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setRecords(0, makeRecords(1, 120));
    s->setPollPeriod(3600ULL * 1000000);
    ConfigOptions o;
    o.delayInitialPoll = GetParam().delayInitialPoll;
    FakeSensor* metronome = newMetronome(100000);
    start({s, metronome}, o);
    ASSERT_TRUE(waitUntil([&] { return s->initCalls.load() == 1; }));
    if (GetParam().polledAtOnce) {
        EXPECT_TRUE(waitUntil([&] { return s->pollCalls.load() == 1; }));
        EXPECT_EQ(countContaining(log, esInfo, "Set initial delay"), 0u);
    } else {
        EXPECT_TRUE(waitUntil(
            [&] { return log.count(esInfo, "Set initial delay time for sensor TestSensor1 to 1200 seconds") == 1; }));
        ASSERT_TRUE(waitForPolls(metronome, 3));
        EXPECT_EQ(s->pollCalls.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flag, InitialDelay, ::testing::Values(DelayCase{-1, false}, DelayCase{1, false}, DelayCase{0, true}),
    [](const ::testing::TestParamInfo<DelayCase>& p) {
        return std::string(p.param.delayInitialPoll < 0 ? "Default" : p.param.delayInitialPoll != 0 ? "On" : "Off");
    });

TEST_F(ThreadTest, FailedInitIsNeverPolledButStillShutDown) {
    FakeSensor* s = newFake(SensorID::TestSensor1);
    s->setInitResult(3);
    s->setPollPeriod(100000);
    FakeSensor* metronome = newMetronome(100000);
    start({s, metronome});
    ASSERT_TRUE(waitUntil(
        [&] { return log.count(esError, "Initialization of sensor TestSensor1 failed with reply code 3") == 1; }));
    ASSERT_TRUE(waitForPolls(metronome, 3));
    EXPECT_EQ(s->pollCalls.load(), 0);
    stop();
    EXPECT_EQ(log.count(esInfo, "Sensor has stopped: TestSensor1"), 1u);
    EXPECT_TRUE(mainLog.lines().empty());
}

TEST_F(ThreadTest, StopWithAHungSensorKillsTheControllerAfterThreeSeconds) {
    FakeSensor* hung = newFake(SensorID::TestSensor1);
    hung->setPollMode(FakeSensor::PollMode::Block);
    hung->setPollPeriod(100000);
    FakeSensor* fine = newFake(SensorID::TestSensor2);
    fine->setPollPeriod(100000);
    start({hung, fine});
    ASSERT_TRUE(hung->waitUntilPollBlocked());

    auto begin = std::chrono::steady_clock::now();
    stop();
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(mainLog.count(esInfo, "Thread join failed. Going to kill thread: SensorCtrl"), 1u);
    EXPECT_EQ(SensorCtrl::sensorCtrl, nullptr);
    EXPECT_TRUE(SensorCtrl::sensorThreadsMayRun());
    EXPECT_EQ(log.count(esInfo, "Sensor has stopped: TestSensor2"), 1u);
    EXPECT_EQ(log.count(esError,
                        "Sensor TestSensor1 did not answer its last poll within the stop limit: its sample is lost"),
              1u);
    EXPECT_EQ(countContaining(log, esError, "Msg receive failed"), 0u);

    // The hung sensor is still alive (its controller was kept): once freed it
    // answers into a closed queue and its thread ends.
    hung->releasePoll();
    EXPECT_TRUE(waitUntil([&] { return hung->shutdownCalls.load() == 1; }));
    SensorStub::waitUntilSensorsTerminate();
}

}  // namespace
