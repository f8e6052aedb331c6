# Node-level counter sensors of the file system (their sources are part of the
# family's object library, 60-vesk.cmake).
kelvo_test(vesk_node_sensor_tests
  SOURCES
    tests/sensors/vesk/SensorVeskNodeBase_test.cpp
    tests/sensors/vesk/NodeSensorRecords_test.cpp
    tests/sensors/vesk/NodeSensorValues_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor
  LABELS vesk)
