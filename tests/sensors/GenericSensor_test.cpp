/*
 * Runs a generic sensor against a fake proxy script and checks what a poll returns, what is logged
 * and when the sensor stops asking. Two ways lead in: getMetricData() goes through a started
 * proxy, which notes each request in its directory, while processReply() takes reply text directly
 * and needs no init(). The fixture ties sensor, registry and captured log together, so a test can
 * compare the records, the log lines and the proxy's own files.
 */
#include "sensors/GenericSensor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sensors/GenericTestProxy.h"
#include "sensors/GenericTestSupport.h"
#include "sensors/NeighbourSensors.h"
#include "support/SensorRecordCheck.h"

namespace {

using LogNameSpace::esError;
using LogNameSpace::esInfo;
using LogNameSpace::esWarning;

const std::string ONE_RECORD = "_response_ begin\n_key_ node:- sensor:- disk:sda part:1\n_val_ reads:9\n_response_ end\n";

class GenericSensorTest : public ::testing::Test {
protected:
    // The daemon configuration and host name are static, so they are set before the sensor is
    // built. The test's registry goes in before init(), which is where the proxy is needed first.
    void SetUp() override {
        AbstractSensor::setDaemonConfig(nullptr);
        AbstractSensor::setHostNameSource(testHostName);
        spec = generictest::specOf(generictest::fixture("GenDisk.cfg"));
        sensor.reset(new GenericSensor("GenDisk", spec.sensorID, spec.metrics,
                                       {static_cast<uint32_t>(spec.metrics.size())}, generictest::fakeProxyPath(),
                                       proxy.args(), "disks"));
        sensor->setStubRegistry(&proxy.registry);
        log = captureLogOf(*sensor);
    }
    // Shuts down while the registry still exists. A test may have called shutdown() already, so it
    // has to bear a second call. The host name source is static and would otherwise outlast the
    // test.
    void TearDown() override {
        sensor->shutdown();
        AbstractSensor::setHostNameSource(nullptr);
    }

    // Declared before the sensor and so destroyed after it, because the sensor holds a pointer to
    // this registry.
    generictest::FakeProxyRegistry proxy;
    GenericSensorSpec spec;
    std::unique_ptr<GenericSensor> sensor;
    CapturingLogger* log = nullptr;  // owned by the sensor
};

TEST_F(GenericSensorTest, PollsTheProxyAndReportsItsRecordsUnderTheConfiguredName) {
    EXPECT_EQ(sensor->getName(), "GenDisk");
    EXPECT_EQ(sensor->getSensorID(), 70);
    ASSERT_EQ(sensor->init(), 0);
    EXPECT_EQ(sensor->getStatus(), 0);
    const dataSet_t* set = sensor->getMetricData();
    ASSERT_EQ(set->numSets, 1u);
    EXPECT_EQ(fieldAt(set->data, 0, 64), padded(TEST_NODE_NAME, 64));
    EXPECT_EQ(fieldAt(set->data, 64, 36), padded("GenDisk", 36));
    // The value at byte 128 is 1 because the fake proxy answers its n-th request with reads:n, and
    // this was the first.
    EXPECT_EQ(be64At(set->data, 128), 1u);
    EXPECT_EQ(testsupport::readLines(proxy.dir.file("requests")), (std::vector<std::string>{"disks"}));
    EXPECT_EQ(sensor->shutdown(), 0);
    EXPECT_EQ(proxy.registry.size(), 0u);
}

TEST_F(GenericSensorTest, WithoutAProxyInitFailsAndPollsSendNothing) {
    GenericSensor lost("Lost", 70, spec.metrics, {static_cast<uint32_t>(spec.metrics.size())},
                       proxy.dir.file("absent"), "", "disks");
    lost.setStubRegistry(&proxy.registry);
    captureLogOf(lost);
    EXPECT_EQ(lost.init(), -1);
    EXPECT_EQ(lost.getStatus(), -1);
    EXPECT_EQ(lost.getMetricData()->numSets, 0u);
    EXPECT_EQ(lost.shutdown(), 0);
}

// The reply file is written before the first poll and is named after the request, here "disks".
TEST_F(GenericSensorTest, NotSupportedSwitchesTheSensorOffForGoodAndItSendsNothingMore) {
    ASSERT_TRUE(proxy.dir.write("reply.disks", "_response_ begin\n_key_ node:- sensor:- disk:sda part:1\n"
                                               "_val_ reads:1 note:_error_[NOTSUPPORTED]\n_response_ end\n"));
    ASSERT_EQ(sensor->init(), 0);
    // The reply that switches it off still holds a record, and that poll reports it.
    EXPECT_EQ(sensor->getMetricData()->numSets, 1u);
    EXPECT_FALSE(sensor->isSupported());
    EXPECT_EQ(log->count(esWarning, "Sensor GenDisk is not supported on this node and will be turned off"), 1u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sensor->getMetricData()->numSets, 0u);
    EXPECT_EQ(testsupport::readLines(proxy.dir.file("requests")).size(), 1u);  // never asked again
}

// Trace of the error count: two empty polls log one line, two good ones re-arm it with a single
// "Resumed" line, and the next loss makes it 2. A plain _error_ reply leaves the sensor supported.
TEST_F(GenericSensorTest, LossOfDataIsLoggedOnceAndItsReturnOnce) {
    const std::string noData = "No results received from GenDisk or response could not be parsed, no metrics to report.";
    EXPECT_EQ(sensor->processReply("_error_ disk table gone")->numSets, 0u);
    EXPECT_EQ(sensor->processReply("")->numSets, 0u);
    EXPECT_EQ(log->count(esError, noData), 1u);
    // The proxy's own error line too only on the first empty poll.
    EXPECT_EQ(log->count(esError, "proxy \"disks\" command failed: disk table gone"), 1u);
    EXPECT_EQ(sensor->processReply(ONE_RECORD)->numSets, 1u);
    EXPECT_EQ(sensor->processReply(ONE_RECORD)->numSets, 1u);
    EXPECT_EQ(log->count(esInfo, "Resumed reporting."), 1u);
    EXPECT_EQ(sensor->processReply("_error_ again")->numSets, 0u);
    EXPECT_EQ(log->count(esError, noData), 2u);
    EXPECT_TRUE(sensor->isSupported());
}

TEST(CreateGenericSensor, MakesAGenericSensorWithItsTableAndOneSecondPeriod) {
    const GenericSensorSpec spec = generictest::specOf(generictest::fixture("GenDisk.cfg"));
    std::unique_ptr<AbstractSensor> made(createGenericSensor("GenDisk", spec.sensorID, spec.metrics,
                                                             {static_cast<uint32_t>(spec.metrics.size())}, "/p", "",
                                                             "disks"));
    ASSERT_NE(dynamic_cast<GenericSensor*>(made.get()), nullptr);
    EXPECT_EQ(made->getName(), "GenDisk");
    // The period is in microseconds, so 1000000 is one second.
    EXPECT_EQ(made->getPollPeriod(), 1000000u);
    EXPECT_EQ(made->getNumFields(0), spec.metrics.size());
}

}  // namespace
