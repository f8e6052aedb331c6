// What the five /proc sensors share: registration, and their behaviour when
// their file cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "sensors/linux/SensorCPU.h"
#include "sensors/linux/SensorDiskstat.h"
#include "sensors/linux/SensorLoad.h"
#include "sensors/linux/SensorMemory.h"
#include "sensors/linux/SensorNetstat.h"
#include "support/SensorRecordCheck.h"
#include "support/fake/CapturingLogger.h"
#include "support/fake/SensorLayoutCheck.h"

namespace {

TEST(ProcSensors, RegisteredWithTheFactory) {
    EXPECT_TRUE(factoryKnows(
        {SensorID::Load, SensorID::CPU, SensorID::Memory, SensorID::Netstat, SensorID::Diskstat}));
}

// How a sensor answers polls on a file it could not open: Load and Memory still
// send their record (of zeros), the others send nothing, and the two that log
// say so on every poll.
template <class Sensor>
constexpr bool sendsZeroRecord = std::is_same_v<Sensor, SensorLoad> || std::is_same_v<Sensor, SensorMemory>;
template <class Sensor>
constexpr bool logsUnreadable = std::is_same_v<Sensor, SensorNetstat> || std::is_same_v<Sensor, SensorDiskstat>;

template <class Sensor>
class ProcSensorWithoutFile : public ProcSensorTest {};

using ProcSensorTypes = ::testing::Types<SensorLoad, SensorCPU, SensorMemory, SensorNetstat, SensorDiskstat>;
TYPED_TEST_SUITE(ProcSensorWithoutFile, ProcSensorTypes);

TYPED_TEST(ProcSensorWithoutFile, InitFailsAndPollsFollowTheirRule) {
    std::string path = this->dir.file("absent");
    TypeParam sensor(path);
    CapturingLogger* logger = captureLogOf(sensor);
    EXPECT_EQ(sensor.init(), -1);
    // The controller never polls such a sensor; a poll must still be harmless.
    for (int poll = 0; poll < 2; ++poll) {
        const dataSet_t* set = sensor.getMetricData();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->numSets, sendsZeroRecord<TypeParam> ? 1u : 0u);
        if (set->numSets == 1) {
            const unsigned char* bytes = static_cast<const unsigned char*>(set->data);
            for (size_t i = 112; i < set->setLength; ++i) ASSERT_EQ(bytes[i], 0) << "value byte " << i;
        }
    }
    EXPECT_EQ(logger->count(LogNameSpace::esError, "Could not read from " + path), logsUnreadable<TypeParam> ? 2u : 0u);
    EXPECT_EQ(sensor.getStatus(), logsUnreadable<TypeParam> ? -1 : 0);
    EXPECT_EQ(sensor.shutdown(), 0);
}

}  // namespace
