# Network, free-space, disk-temperature and InfiniBand sensors, with the
# KEY=PATTERN filter (their tools run through util/CommandRunner).
target_sources(kelvo_sensors_linux PRIVATE
  src/sensors/linux/KeyPatternFilter.cpp
  src/sensors/linux/NetDevParser.cpp
  src/sensors/linux/DfOutputParser.cpp
  src/sensors/linux/HDDTempParser.cpp
  src/sensors/linux/IBStatusParser.cpp
  src/sensors/linux/SensorNetwork.cpp
  src/sensors/linux/SensorDiskFree.cpp
  src/sensors/linux/SensorHDDTemp.cpp
  src/sensors/linux/SensorInfiniband.cpp
)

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
