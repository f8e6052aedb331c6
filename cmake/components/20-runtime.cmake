# Threads, queues, actor, timers, logging backend, daemon utilities and the
# runner of outside programs.
kelvo_library(kelvo_runtime
  SOURCES
    src/util/Thread.cpp
    src/util/LoggerBackend.cpp
    src/util/LogRepeats.cpp
    src/util/CommandRunner.cpp
    src/util/Spawn.cpp
    src/util/ChildProcess.cpp
    src/util/ChildReaper.cpp
    src/util/PollStop.cpp
    src/util/IdleOutput.cpp
    src/util/LineExchange.cpp
    src/util/WriteAll.cpp
    src/util/MemoryRelease.cpp
    src/util/DaemonUtil.cpp
    src/util/SmallFile.cpp
  LIBS kelvo_cfg)

# Label "runtime-threads": the tests that also run under ThreadSanitizer
# (ctest -L runtime selects every runtime test).
kelvo_test(runtime_thread_tests
  SOURCES
    tests/util/Thread_test.cpp
    tests/util/SyncQueue_test.cpp
    tests/util/Actor_test.cpp
  LIBS kelvo_runtime kelvo_testsupport
  LABELS runtime-threads)

kelvo_test(runtime_logging_tests
  SOURCES
    tests/util/LoggerBackend_test.cpp
  LIBS kelvo_runtime kelvo_testsupport
  LABELS runtime-threads)

kelvo_test(runtime_timer_tests
  SOURCES
    tests/util/TimerList_test.cpp
  LIBS kelvo_runtime
  LABELS runtime)

kelvo_test(runtime_daemon_tests
  SOURCES
    tests/util/DaemonUtil_test.cpp
    tests/util/MemoryRelease_test.cpp
  LIBS kelvo_runtime kelvo_testsupport
  LABELS runtime)

kelvo_test(runtime_command_tests
  SOURCES
    tests/util/CommandRunner_test.cpp
    tests/util/Spawn_test.cpp
    tests/util/WriteAll_test.cpp
  LIBS kelvo_runtime kelvo_testsupport
  LABELS runtime)

# The long-lived child front end of the proxy clients, its restart spacing
# and the shared client instance.
kelvo_test(runtime_child_tests
  SOURCES
    tests/util/ChildProcess_test.cpp
  LIBS kelvo_runtime
  LABELS runtime-threads)
