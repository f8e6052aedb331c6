# File-system sensors: the readers of the file system's command outputs, the
# command-proxy clients, the disk-to-pool map and the sensors built on them.
# An object library, so that every sensor's registration object reaches the
# programs that link it. Every source of src/sensors/vesk belongs to it.
file(GLOB kelvo_vesk_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/sensors/vesk/*.cpp)
kelvo_library(kelvo_sensors_vesk OBJECT
  SOURCES
    src/sensors/CommandRowValues.cpp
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
  LIBS kelvo_sensors_vesk kelvo_fakesensor
  LABELS vesk)

# The command-proxy clients against a stand-in proxy (tests/fakes).
kelvo_test(vesk_client_tests
  SOURCES
    tests/sensors/vesk/CommandProxyStub_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk)

# The cluster-level sensors (capacity, fileset, pool, quota) with fixture replies.
kelvo_test(vesk_cluster_sensor_tests
  SOURCES
    tests/sensors/vesk/ClusterSensors_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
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
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk)

# The cluster-level sensors in the daemon's file-system test build, through the
# command proxies' test builds to the fake commands of the shared fake
# directory.
kelvo_test(vesk_cluster_sensor_e2e_tests
  SOURCES
    tests/sensors/vesk/ClusterSensors_e2e_test.cpp
  LIBS kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK daemon)
target_compile_definitions(vesk_cluster_sensor_e2e_tests PRIVATE
  KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>"
  KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
add_dependencies(vesk_cluster_sensor_e2e_tests quorind_vesktest KavDFProxy_test KavCmdProxy_test)

# Counter-tool access of the file-system sensors: reply parser, record
# getters and value parsers.
kelvo_test(vesk_counter_parser_tests
  SOURCES
    tests/sensors/vesk/StringParser_test.cpp
    tests/sensors/vesk/KavstatResponse_test.cpp
    tests/sensors/vesk/CounterReplyRule_test.cpp
    tests/sensors/vesk/CounterReplyName_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor
  LABELS vesk)

# The client without a relay: configuration check, replies from a file.
kelvo_test(vesk_counter_client_tests
  SOURCES
    tests/sensors/vesk/KavstatStub_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk)

# The client over the relay's test build and the fake counter service.
kelvo_test(vesk_counter_relay_tests
  SOURCES
    tests/sensors/vesk/KavstatStubRelay_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK daemon)
target_compile_definitions(vesk_counter_relay_tests PRIVATE
  KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>")
add_dependencies(vesk_counter_relay_tests KavstatSockProxy_test)

# The command-proxy clients over the proxies' test builds and the fake commands.
kelvo_test(vesk_command_proxy_program_tests
  SOURCES
    tests/sensors/vesk/CommandProxyPrograms_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK daemon)
target_compile_definitions(vesk_command_proxy_program_tests PRIVATE
  KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>"
  KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
add_dependencies(vesk_command_proxy_program_tests KavDFProxy_test KavCmdProxy_test)

# End to end: the daemon with two counter sensors, the relay's test build and
# the fake counter service.
kelvo_test(vesk_counter_e2e_tests
  SOURCES tests/sensors/vesk/VeskCounters_e2e_test.cpp
  LIBS kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK daemon)
add_dependencies(vesk_counter_e2e_tests quorind KavstatSockProxy_test)
target_compile_definitions(vesk_counter_e2e_tests PRIVATE
  KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>")

# Memory of the proxies' replies: the daemon's whole path with large and
# endless replies (counter, Ceph, generic), and the reader alone beside the
# replies' size.
kelvo_benchmark(reply_memory_bench
  SOURCES
    bench/reply_memory_bench.cpp
    bench/ReplyDaemonRows.cpp
    bench/DaemonMemory.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_core kelvo_testsupport)

# Node-level counter sensors of the file system.
kelvo_test(vesk_node_sensor_tests
  SOURCES
    tests/sensors/vesk/NodeCounterSensor_test.cpp
    tests/sensors/vesk/NodeSensorRecords_test.cpp
    tests/sensors/vesk/NodeSensorValues_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor
  LABELS vesk)

# Per-disk, file-system, pool, lock and buffer counter sensors of the file
# system and their two bases.
kelvo_test(vesk_fs_sensor_tests
  SOURCES
    tests/sensors/vesk/CounterBases_test.cpp
    tests/sensors/vesk/CounterGolden_test.cpp
    tests/sensors/vesk/KeyedSensorRecords_test.cpp
    tests/sensors/vesk/DiskSensors_test.cpp
    tests/sensors/vesk/LockAndBufferSensors_test.cpp
    tests/sensors/vesk/ReplyRecordCap_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor
  LABELS vesk)

# quorind through the relay's test build to the fake counter service; the
# relay's socket path is shared with the proxy program tests.
kelvo_test(vesk_fs_daemon_tests
  SOURCES
    tests/sensors/vesk/FsSensorsDaemon_test.cpp
  LIBS kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK daemon)
target_compile_definitions(vesk_fs_daemon_tests PRIVATE
  KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>")
add_dependencies(vesk_fs_daemon_tests quorind KavstatSockProxy_test)

# quorind's file-system test build with the shared-disk and QoS sensors: the
# relay and both command proxies in their test builds, the fake counter
# service and the fake commands.
kelvo_test(vesk_tarq_qos_e2e_tests
  SOURCES
    tests/sensors/vesk/TarqQos_e2e_test.cpp
  LIBS kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK daemon)
target_compile_definitions(vesk_tarq_qos_e2e_tests PRIVATE
  QUORIND_VESKTEST_PATH="$<TARGET_FILE:quorind_vesktest>"
  KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>"
  KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>"
  KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
add_dependencies(vesk_tarq_qos_e2e_tests quorind_vesktest KavstatSockProxy_test KavDFProxy_test KavCmdProxy_test)

# Resident set around a large command-proxy reply and a flooding command, in
# the client alone and in the daemon.
kelvo_benchmark(command_proxy_memory_bench
  SOURCES bench/command_proxy_memory_bench.cpp bench/DaemonMemory.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_core kelvo_testsupport)

# A command proxy fed one request line of many MB: time to its reply, and
# the memory the proxy keeps after it.
kelvo_benchmark(proxy_request_line_bench
  SOURCES bench/proxy_request_line_bench.cpp
  LIBS kelvo_testsupport)
if(TARGET proxy_request_line_bench)
  add_dependencies(proxy_request_line_bench KavDFProxy_test)
endif()

# Wall time of a poll round of the default counter sensors, with and without
# the settle time after each reply.
kelvo_benchmark(counter_round_bench
  SOURCES bench/counter_round_bench.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport)
if(TARGET counter_round_bench)
  target_compile_definitions(counter_round_bench PRIVATE
    KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVO_VESK_FAKE_DIR="${KELVO_VESK_FAKE_DIR}"
    KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>"
    KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>")
  add_dependencies(counter_round_bench KavstatSockProxy_test KavDFProxy_test)
endif()

# One poll of a counter reply that repeats one key thousands of times.
kelvo_benchmark(key_claim_bench
  SOURCES bench/key_claim_bench.cpp
  LIBS kelvo_sensors_vesk kelvo_core)

# The running daemon with every counter sensor at 1 s against a stand-in service.
kelvo_benchmark(counter_daemon_bench
  SOURCES bench/counter_daemon_bench.cpp bench/DaemonMemory.cpp
  LIBS kelvo_testsupport kelvo_core GTest::gtest)
if(TARGET counter_daemon_bench)
  target_compile_definitions(counter_daemon_bench PRIVATE
    KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVO_VESK_FAKE_DIR="${KELVO_VESK_FAKE_DIR}"
    KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>"
    KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>" KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
  add_dependencies(counter_daemon_bench KavstatSockProxy_test KavDFProxy_test KavCmdProxy_test quorind_vesktest)
endif()
