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
