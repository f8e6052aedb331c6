#include "sensors/SensorFactory.h"
#include "support/fake/FakeSensor.h"

// A factory-made sensor registered the way every built-in sensor is: a static
// object in its own file, linked as an object file so the linker keeps it.
class RegisteredTestSensor2 : public FakeSensor {
public:
    RegisteredTestSensor2() : FakeSensor(SensorID::TestSensor2) {}
    static AbstractSensor* generate() { return new RegisteredTestSensor2(); }
};

static RegisterSensorGenerator<RegisteredTestSensor2> registerRegisteredTestSensor2(
    SensorID::TestSensor2, RegisteredTestSensor2::generate);
