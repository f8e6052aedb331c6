# Top-process sensor: ranks the busiest processes between two snapshots of
# the process table into one report per poll.
target_sources(kelvo_sensors_linux PRIVATE
  src/sensors/linux/SensorTopProc.cpp
)

kelvo_test(topproc_tests
  SOURCES
    tests/sensors/linux/SensorTopProc_test.cpp
  LIBS kelvo_sensors_linux kelvo_fakesensor
  LABELS topproc)

# End to end: the daemon with only this sensor, exporting to a loopback collector.
if(TARGET quorind)
  kelvo_test(topproc_e2e_tests
    SOURCES
      tests/sensors/linux/SensorTopProc_e2e_test.cpp
    LIBS kelvo_testsupport kelvo_net
    LABELS topproc)
  add_dependencies(topproc_e2e_tests quorind)
  target_compile_definitions(topproc_e2e_tests PRIVATE QUORIND_PATH="$<TARGET_FILE:quorind>")
endif()
