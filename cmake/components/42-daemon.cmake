# Daemon: sensor list with the singleton election and blaster mode,
# generic-sensor meta files, start-up, signals and reload; the program quorind.
target_sources(kelvo_core PRIVATE
  src/sensors/SingletonElection.cpp
  src/sensors/SensorCtrlSensorList.cpp
  src/sensors/GenericSensorMeta.cpp
  src/sensors/ConfigValues.cpp
  src/sensors/SensorMain.cpp)

# The sensor families are object libraries: linking one puts every sensor's
# object file, with its static registration, into the program.
set(KELVO_SENSOR_FAMILIES kelvo_sensors_linux kelvo_sensors_vesk kelvo_sensors_blaster kelvo_sensors_blastertopproc
    kelvo_sensors_ceph)
add_executable(quorind src/sensors/quorind.cpp)
target_link_libraries(quorind PRIVATE ${KELVO_SENSOR_FAMILIES} kelvo_core)
# Linked in, only the part of the C++ runtime the daemon uses is resident.
# The unwinder (libgcc_s) stays shared: the stop path's cancel of a hung
# controller thread unwinds through the one glibc loads, and a second, static
# copy in the program makes that unwinding abort the daemon.
option(KELVO_STATIC_CXX_RUNTIME "Link the C++ runtime of quorind statically" ON)
function(kelvo_daemon_runtime target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(KELVO_STATIC_CXX_RUNTIME AND NOT KELVO_SANITIZE AND NOT KELVO_TSAN)
    target_link_options(${target} PRIVATE -static-libstdc++)
  endif()
endfunction()
kelvo_daemon_runtime(quorind)

kelvo_test(daemon_sensorlist_tests
  SOURCES
    tests/sensors/SensorList_test.cpp
    tests/sensors/GenericSensorMeta_test.cpp
  LIBS kelvo_sensors_blastertopproc kelvo_fakesensor kelvo_testsupport kelvo_core
  LABELS daemon)

# The same program with a sensor that never answers and one that answers
# after a second, for the stop tests.
add_executable(quorind_testsensors src/sensors/quorind.cpp tests/daemon/TestSensors.cpp)
target_link_libraries(quorind_testsensors PRIVATE ${KELVO_SENSOR_FAMILIES} kelvo_core)
kelvo_daemon_runtime(quorind_testsensors)

# The same program reading the file system's cluster files from
# KELVO_VESK_FAKE_DIR/gen, for the file-system sensor tests end to end.
add_executable(quorind_vesktest src/sensors/quorind.cpp tests/daemon/VeskTestPaths.cpp)
target_link_libraries(quorind_vesktest PRIVATE ${KELVO_SENSOR_FAMILIES} kelvo_core)
kelvo_daemon_runtime(quorind_vesktest)
target_compile_definitions(quorind_vesktest PRIVATE KELVO_VESK_FAKE_DIR="${KELVO_VESK_FAKE_DIR}")

kelvo_test(daemon_process_tests
  SOURCES
    tests/daemon/quorind_test.cpp
    tests/daemon/QuorindFileKinds_test.cpp
    tests/faults/ProcessProbes.cpp
  LIBS kelvo_testsupport
  LABELS daemon
  RESOURCE_LOCK daemon)
add_dependencies(daemon_process_tests quorind quorind_testsensors)

# A collector that prints what arrives, for trying the daemon out (run-demo.sh).
add_executable(kelvo_collector tools/kelvo_collector.cpp)
target_link_libraries(kelvo_collector PRIVATE kelvo_testsupport)
