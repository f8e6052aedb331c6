/*
 * Tests the process-wide table in which SensorFactory keeps a generator function for each sensor
 * name. They cover names entered by static objects before main, a second registration under a used
 * name, and lookups that must miss. Entries made here are not taken out again, so a test that
 * registers needs a name of its own.
 */
#include "sensors/SensorFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "support/fake/FakeSensor.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {
// The two generators differ in the identifier they give, so a created sensor tells which one made
// it.
AbstractSensor* makeFirst() { return new FakeSensor(SensorID::Pendrel); }
AbstractSensor* makeSecond() { return new FakeSensor(SensorID::External); }
}  // namespace

TEST(SensorFactoryTest, KnowsEverySensorRegisteredByStaticObjects) {
    EXPECT_TRUE(factoryKnows({SensorID::TestSensor1, SensorID::TestSensor2}));
    std::vector<std::string> names = SensorFactory::getRegisteredNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "TestSensor1"));
}

TEST(SensorFactoryTest, SecondRegistrationOfANameReplacesTheFirst) {
    ::testing::internal::CaptureStdout();
    SensorFactory::registerGenerator("FactoryTwice", makeFirst);
    SensorFactory::registerGenerator("FactoryTwice", makeSecond);
    EXPECT_EQ("SensorFactory: FactoryTwice registered\nSensorFactory: FactoryTwice registered\n",
              ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(&makeSecond, SensorFactory::getGenerator("FactoryTwice"));
    std::unique_ptr<AbstractSensor> sensor(SensorFactory::createSensor("FactoryTwice"));
    ASSERT_TRUE(sensor);
    EXPECT_EQ(SensorID::External, sensor->getSensorID());
}

TEST(SensorFactoryTest, LookupIsExactAndCaseSensitive) {
    EXPECT_EQ(nullptr, SensorFactory::getGenerator("testsensor1"));
    // The trailing blank counts: names are not trimmed before the lookup.
    EXPECT_EQ(nullptr, SensorFactory::getGenerator("TestSensor1 "));
    EXPECT_EQ(nullptr, SensorFactory::createSensor("NoSuchSensor"));
    EXPECT_FALSE(factoryKnows({SensorID::Quillet}));
}
