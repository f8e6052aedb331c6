# Per-disk, file-system, pool, lock and buffer counter sensors of the file
# system and their two bases (sources in the family's object library,
# 60-vesk.cmake).
kelvo_test(vesk_fs_sensor_tests
  SOURCES
    tests/sensors/vesk/CounterBases_test.cpp
    tests/sensors/vesk/KeyedSensorRecords_test.cpp
    tests/sensors/vesk/DiskSensors_test.cpp
    tests/sensors/vesk/LockAndBufferSensors_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor
  LABELS vesk)

# quorind through the relay's test build to the fake counter service; the
# relay's socket path is shared with the proxy program tests.
if(TARGET quorind)
  kelvo_test(vesk_fs_daemon_tests
    SOURCES
      tests/sensors/vesk/FsSensorsDaemon_test.cpp
    LIBS kelvo_testsupport
    LABELS vesk
    RESOURCE_LOCK vesk-fake)
  target_compile_definitions(vesk_fs_daemon_tests PRIVATE
    KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>")
  add_dependencies(vesk_fs_daemon_tests quorind KavstatSockProxy_test)
endif()

# quorind's file-system test build with the shared-disk and QoS sensors: the
# relay and both command proxies in their test builds, the fake counter
# service and the fake commands.
if(TARGET quorind)
  kelvo_test(vesk_tarq_qos_e2e_tests
    SOURCES
      tests/sensors/vesk/TarqQos_e2e_test.cpp
    LIBS kelvo_testsupport
    LABELS vesk)
  target_compile_definitions(vesk_tarq_qos_e2e_tests PRIVATE
    QUORIND_VESKTEST_PATH="$<TARGET_FILE:quorind_vesktest>"
    KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>"
    KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>"
    KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
  add_dependencies(vesk_tarq_qos_e2e_tests quorind_vesktest KavstatSockProxy_test KavDFProxy_test KavCmdProxy_test)
endif()
