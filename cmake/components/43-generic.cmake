# Generic sensors: the reply parser, the record layout and filling, the
# shared proxy clients and the sensor the controller makes from a meta file.
target_sources(kelvo_core PRIVATE
  src/sensors/PairGroups.cpp
  src/sensors/GenericParser.cpp
  src/sensors/GenericRecords.cpp
  src/sensors/GenericStub.cpp
  src/sensors/GenericSensor.cpp)

kelvo_test(generic_sensor_tests
  SOURCES
    tests/sensors/GenericParser_test.cpp
    tests/sensors/GenericRecords_test.cpp
    tests/sensors/GenericStub_test.cpp
    tests/sensors/GenericSensor_test.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_core
  LABELS generic)

kelvo_test(generic_daemon_tests
  SOURCES tests/sensors/GenericSensorDaemon_test.cpp
  LIBS kelvo_testsupport kelvo_core
  LABELS generic
  RESOURCE_LOCK daemon)
add_dependencies(generic_daemon_tests quorind)
