# Test helpers for every sensor's tests: a configurable fake sensor and the
# check that a sensor's metric table agrees with its record layout; the test
# support (temporary directories, the capturing logger) comes with them.
kelvo_library(kelvo_fakesensor
  SOURCES
    tests/support/fake/FakeSensor.cpp
    tests/support/fake/SensorLayoutCheck.cpp
  LIBS kelvo_core kelvo_testsupport GTest::gtest)
target_include_directories(kelvo_fakesensor PUBLIC ${CMAKE_SOURCE_DIR}/tests)
