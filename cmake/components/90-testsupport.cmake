# Test support: loopback collector, IPFIX stream checker and builders,
# independent decoders, a runner for the daemon as a child process, temporary
# directories and the capturing logger. Uses only the standard library, POSIX
# and the Logger interface, so tests of every library can link it.
kelvo_library(kelvo_testsupport
  SOURCES
    tests/support/TestCollector.cpp
    tests/support/IpfixStreamChecker.cpp
    tests/support/IpfixWire.cpp
    tests/support/IpfixDecoders.cpp
    tests/support/Subprocess.cpp
    tests/support/TempDir.cpp
    tests/support/QuorindProcess.cpp
    tests/support/fake/CapturingLogger.cpp
    tests/support/FakeVeskCommands.cpp
    tests/support/FakeCounterService.cpp
    tests/support/VeskClusterFiles.cpp
    tests/support/PipedProgram.cpp
    tests/support/ProcessProbe.cpp
    tests/support/FsDaemonRig.cpp
)
target_include_directories(kelvo_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(kelvo_testsupport PRIVATE KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

kelvo_test(testsupport_tests
  SOURCES
    tests/support/TestCollector_test.cpp
    tests/support/IpfixStreamChecker_test.cpp
    tests/support/IpfixDecoders_test.cpp
    tests/support/QuorindProcess_test.cpp
  LIBS kelvo_testsupport
  LABELS testsupport)

# A proxy that misbehaves on purpose, for the proxy clients' tests.
add_executable(hostile_proxy tests/support/HostileProxy.cpp)
