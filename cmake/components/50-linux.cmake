# Operating-system sensors: those that read /proc; the network, free-space,
# disk-temperature and InfiniBand sensors with the KEY=PATTERN filter (their
# tools run through util/CommandRunner); the top-process sensor, which ranks
# the busiest processes between two snapshots of the process table. An object
# library, so that every sensor's static registration object reaches the
# programs that link it.
kelvo_library(kelvo_sensors_linux OBJECT
  SOURCES
    src/sensors/linux/ProcFileReader.cpp
    src/sensors/linux/LoadAvgParser.cpp
    src/sensors/linux/CpuStatParser.cpp
    src/sensors/linux/MeminfoParser.cpp
    src/sensors/linux/NetstatParser.cpp
    src/sensors/linux/DiskstatParser.cpp
    src/sensors/linux/ProcFileSensor.cpp
    src/sensors/linux/SensorLoad.cpp
    src/sensors/linux/SensorCPU.cpp
    src/sensors/linux/SensorMemory.cpp
    src/sensors/linux/SensorNetstat.cpp
    src/sensors/linux/SensorDiskstat.cpp
    src/sensors/linux/KeyPatternFilter.cpp
    src/sensors/linux/NetDevParser.cpp
    src/sensors/linux/DfOutputParser.cpp
    src/sensors/linux/HDDTempParser.cpp
    src/sensors/linux/IBStatusParser.cpp
    src/sensors/linux/SensorNetwork.cpp
    src/sensors/linux/SensorDiskFree.cpp
    src/sensors/linux/SensorHDDTemp.cpp
    src/sensors/linux/SensorInfiniband.cpp
    src/sensors/linux/SensorTopProc.cpp
  LIBS kelvo_core)

kelvo_test(linux_sensor_tests
  SOURCES
    tests/sensors/linux/ProcFileReader_test.cpp
    tests/sensors/linux/SensorLoad_test.cpp
    tests/sensors/linux/SensorCPU_test.cpp
    tests/sensors/linux/SensorMemory_test.cpp
    tests/sensors/linux/SensorNetstat_test.cpp
    tests/sensors/linux/SensorDiskstat_test.cpp
    tests/sensors/linux/ProcSensors_test.cpp
    tests/sensors/linux/LinuxGolden_test.cpp
  LIBS kelvo_sensors_linux kelvo_fakesensor
  LABELS linux)

# End to end with the daemon, whose fixtures are mounted over /proc files.
kelvo_test(linux_sensor_daemon_tests
  SOURCES
    tests/sensors/linux/LinuxSensorsDaemon_test.cpp
    tests/sensors/linux/HangingToolStop_test.cpp
    tests/sensors/linux/ToolEndedBySignalDaemon_test.cpp
  LIBS kelvo_testsupport
  LABELS daemon
  RESOURCE_LOCK daemon)
add_dependencies(linux_sensor_daemon_tests quorind)

kelvo_benchmark(linux_sensor_bench
  SOURCES
    bench/linux_sensors_bench.cpp
  LIBS kelvo_sensors_linux)

# Network, free-space, disk-temperature and InfiniBand sensors.
kelvo_test(linux2_parts_tests
  SOURCES
    tests/sensors/linux/KeyPatternFilter_test.cpp
    tests/sensors/linux/Linux2Parsers_test.cpp
  LIBS kelvo_sensors_linux kelvo_fakesensor
  LABELS linux2)

kelvo_test(linux2_sensor_tests
  SOURCES
    tests/sensors/linux/SensorNetwork_test.cpp
    tests/sensors/linux/SensorDiskFree_test.cpp
    tests/sensors/linux/SensorHDDTemp_test.cpp
    tests/sensors/linux/SensorInfiniband_test.cpp
  LIBS kelvo_sensors_linux kelvo_fakesensor
  LABELS linux2)

# Top-process sensor.
kelvo_test(topproc_tests
  SOURCES
    tests/sensors/linux/SensorTopProc_test.cpp
  LIBS kelvo_sensors_linux kelvo_fakesensor
  LABELS topproc)

# End to end: the daemon with only this sensor, exporting to a loopback collector.
kelvo_test(topproc_e2e_tests
  SOURCES
    tests/sensors/linux/SensorTopProc_e2e_test.cpp
  LIBS kelvo_testsupport kelvo_net
  LABELS topproc
  RESOURCE_LOCK daemon)
add_dependencies(topproc_e2e_tests quorind)
