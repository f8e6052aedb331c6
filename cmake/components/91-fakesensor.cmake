# Test helpers for every sensor's tests: a configurable fake sensor, a logger
# that keeps what it is given, and the check that a sensor's metric table
# agrees with its record layout.
kelvo_library(kelvo_fakesensor
  SOURCES
    tests/support/fake/FakeSensor.cpp
    tests/support/fake/CapturingLogger.cpp
    tests/support/fake/SensorLayoutCheck.cpp
  LIBS kelvo_core GTest::gtest)
target_include_directories(kelvo_fakesensor PUBLIC ${CMAKE_SOURCE_DIR}/tests)
