# File-system sensors: the readers of the file system's command outputs, the
# command-proxy clients, the disk-to-pool map and the sensors built on them.
# An object library, so that every sensor's registration object reaches the
# programs that link it. Every source of src/sensors/vesk belongs to it.
file(GLOB kelvo_vesk_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/sensors/vesk/*.cpp)
kelvo_library(kelvo_sensors_vesk OBJECT
  SOURCES
    src/sensors/DecimalText.cpp
    src/sensors/VeskCapParser.cpp
    src/sensors/VeskCapParserFs.cpp
    src/sensors/VeskCapParserPool.cpp
    ${kelvo_vesk_sources}
  LIBS kelvo_core)

kelvo_test(vesk_parser_tests
  SOURCES
    tests/sensors/vesk/DecimalText_test.cpp
    tests/sensors/vesk/VeskCapParser_test.cpp
    tests/sensors/vesk/VeskCapParserFs_test.cpp
    tests/sensors/vesk/VeskCapParserPool_test.cpp
    tests/sensors/vesk/TarqInfo_test.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_fakesensor
  LABELS vesk)

# The command-proxy clients against a stand-in proxy (tests/fakes).
kelvo_test(vesk_client_tests
  SOURCES
    tests/sensors/vesk/CommandProxyStub_test.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_fakesensor kelvo_testsupport
  LABELS vesk)

# The cluster-level sensors (capacity, fileset, pool, quota) with fixture replies.
kelvo_test(vesk_cluster_sensor_tests
  SOURCES
    tests/sensors/vesk/ClusterSensors_test.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_fakesensor kelvo_testsupport
  LABELS vesk)

# The counter sensors that read their replies themselves, over scripted replies.
kelvo_test(vesk_counter_sensor_tests
  SOURCES
    tests/sensors/vesk/SensorVeskWaiters_test.cpp
    tests/sensors/vesk/SensorVeskRPCS_test.cpp
    tests/sensors/vesk/SensorVeskTARQDisk_test.cpp
    tests/sensors/vesk/SensorVeskQVR_test.cpp
    tests/sensors/vesk/SensorVeskQoS_test.cpp
    tests/sensors/vesk/SensorVeskPLOV_test.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_fakesensor kelvo_testsupport
  LABELS vesk)

# The cluster-level sensors in the daemon's file-system test build, through the
# command proxies' test builds to the fake commands of the shared fake
# directory (the e2e name gives the test the daemon lock).
if(TARGET quorind)
  kelvo_test(vesk_cluster_sensor_e2e_tests
    SOURCES
      tests/sensors/vesk/ClusterSensors_e2e_test.cpp
    LIBS kelvo_testsupport
    LABELS vesk)
  target_compile_definitions(vesk_cluster_sensor_e2e_tests PRIVATE
    KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>"
    KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
  add_dependencies(vesk_cluster_sensor_e2e_tests quorind_vesktest KavDFProxy_test KavCmdProxy_test)
endif()

# Resident set around a large command-proxy reply and a flooding command.
kelvo_benchmark(command_proxy_memory_bench
  SOURCES bench/command_proxy_memory_bench.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_core)
