# Node-level counter sensors of the file system: the node base, the table
# walker shared by the counter sensors, and the twelve sensors. An object
# library, so that every sensor's static registration reaches the programs.
kelvo_library(kelvo_vesk_node OBJECT
  SOURCES
    src/sensors/vesk/KavstatStubConnector.cpp
    src/sensors/vesk/CounterQuery.cpp
    src/sensors/vesk/CounterTable.cpp
    src/sensors/vesk/PerDiskValues.cpp
    src/sensors/vesk/SensorVeskNodeBase.cpp
    src/sensors/vesk/VfsOperations.cpp
    src/sensors/vesk/SensorVeskVFS.cpp
    src/sensors/vesk/SensorVeskVFSX.cpp
    src/sensors/vesk/SensorVeskIOContext.cpp
    src/sensors/vesk/SensorVeskVIO.cpp
    src/sensors/vesk/SensorVeskVIO64.cpp
    src/sensors/vesk/SensorVeskvFlush.cpp
    src/sensors/vesk/SensorVeskNodeStat.cpp
    src/sensors/vesk/SensorVeskNodeStatAPI.cpp
    src/sensors/vesk/SensorVeskKESH.cpp
    src/sensors/vesk/SensorVeskCacheStat.cpp
    src/sensors/vesk/SensorVeskEventProducerStat.cpp
    src/sensors/vesk/SensorVeskOpenFile.cpp
  LIBS kelvo_vesk_counters kelvo_core)

target_link_libraries(quorind PRIVATE kelvo_vesk_node kelvo_vesk_counters)
target_link_libraries(quorind_testsensors PRIVATE kelvo_vesk_node kelvo_vesk_counters)

kelvo_test(vesk_node_sensor_tests
  SOURCES
    tests/sensors/vesk/SensorVeskNodeBase_test.cpp
    tests/sensors/vesk/NodeSensorRecords_test.cpp
    tests/sensors/vesk/NodeSensorValues_test.cpp
  LIBS kelvo_vesk_node kelvo_vesk_counters kelvo_fakesensor
  LABELS vesk)
