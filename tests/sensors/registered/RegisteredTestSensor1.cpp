#include "sensors/SensorFactory.h"
#include "support/fake/FakeSensor.h"

// A factory-made sensor registered the way every built-in sensor is: a static
// object in its own file, linked as an object file so the linker keeps it.
class RegisteredTestSensor1 : public FakeSensor {
public:
    RegisteredTestSensor1() : FakeSensor(SensorID::TestSensor1) {}
    static AbstractSensor* generate() { return new RegisteredTestSensor1(); }
};

static RegisterSensorGenerator<RegisteredTestSensor1> registerRegisteredTestSensor1(
    SensorID::TestSensor1, RegisteredTestSensor1::generate);
