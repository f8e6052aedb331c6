# Ceph cluster and pool sensors with their proxy client. An object library,
# so that each sensor's registration object reaches the programs that link it.
kelvo_library(kelvo_sensors_ceph OBJECT
  SOURCES
    src/sensors/ceph/CephReplyParser.cpp
    src/sensors/ceph/CephRecords.cpp
    src/sensors/ceph/CephStub.cpp
    src/sensors/ceph/CephSensor.cpp
    src/sensors/ceph/SensorCephCluster.cpp
    src/sensors/ceph/SensorCephPool.cpp
  LIBS kelvo_core)

kelvo_test(ceph_tests
  SOURCES
    tests/sensors/ceph/CephReplyParser_test.cpp
    tests/sensors/ceph/CephStub_test.cpp
    tests/sensors/ceph/CephSensor_test.cpp
  LIBS kelvo_sensors_ceph kelvo_fakesensor kelvo_testsupport
  LABELS ceph)

# End to end: the daemon with both Ceph sensors and the fake proxy.
kelvo_test(ceph_e2e_tests
  SOURCES tests/sensors/ceph/Ceph_e2e_test.cpp
  LIBS kelvo_testsupport
  LABELS ceph
  RESOURCE_LOCK daemon)
add_dependencies(ceph_e2e_tests quorind)
