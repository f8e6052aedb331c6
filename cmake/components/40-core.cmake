# Daemon core: sensor identifiers and metric types, sensor base class and
# factory, controller/sensor messages, sensor threads, top-process reports.
kelvo_library(kelvo_core
  SOURCES
    src/ipfix/SensorID.cpp
    src/sensors/AbstractSensor.cpp
    src/sensors/ClusterKeySet.cpp
    src/sensors/CollisionLog.cpp
    src/sensors/RecordLayout.cpp
    src/sensors/SensorFactory.cpp
    src/sensors/SensorMessages.cpp
    src/sensors/SensorStub.cpp
    src/sensors/ProxyPaths.cpp
    src/sensors/VeskPaths.cpp
    src/reports/IPFIXTopProc.cpp
    src/reports/TopkReport.cpp
  LIBS kelvo_net kelvo_runtime kelvo_cfg)

kelvo_test(core_ipfix_tests
  SOURCES
    tests/ipfix/SensorID_test.cpp
  LIBS kelvo_core
  LABELS core)

kelvo_test(core_report_tests
  SOURCES
    tests/reports/TopkReport_test.cpp
  LIBS kelvo_core
  LABELS core)

# Uses the fake sensor of tests/support/fake (91-fakesensor.cmake).
kelvo_test(core_sensor_tests
  SOURCES
    tests/sensors/AbstractSensor_test.cpp
    tests/sensors/ClusterKeySet_test.cpp
    tests/sensors/RecordArray_test.cpp
    tests/sensors/SensorMessages_test.cpp
    tests/sensors/SensorStub_test.cpp
    tests/sensors/FakeSensorSupport_test.cpp
  LIBS kelvo_fakesensor kelvo_core
  LABELS core)

# Sensors that register through static objects, linked as object files the
# way the real sensors are, so the factory test sees every registration.
add_library(core_registered_test_sensors OBJECT
  tests/sensors/registered/RegisteredTestSensor1.cpp
  tests/sensors/registered/RegisteredTestSensor2.cpp)
target_include_directories(core_registered_test_sensors PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(core_registered_test_sensors PUBLIC kelvo_fakesensor kelvo_core)

kelvo_test(core_factory_tests
  SOURCES
    tests/sensors/SensorFactory_test.cpp
  LIBS core_registered_test_sensors kelvo_fakesensor kelvo_core
  LABELS core)
