# Operating-system sensors that read /proc. An object library, so that every
# sensor's static registration object reaches the programs that link it.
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
  LIBS kelvo_sensors_linux kelvo_fakesensor)

# End to end with the daemon, whose fixtures are mounted over /proc files.
if(TARGET quorind)
  kelvo_test(linux_sensor_daemon_tests
    SOURCES
      tests/sensors/linux/LinuxSensorsDaemon_test.cpp
      tests/sensors/linux/HangingToolStop_test.cpp
    LIBS kelvo_testsupport
    LABELS daemon)
  add_dependencies(linux_sensor_daemon_tests quorind)
endif()

kelvo_benchmark(linux_sensor_bench
  SOURCES
    bench/linux_sensors_bench.cpp
  LIBS kelvo_sensors_linux)
