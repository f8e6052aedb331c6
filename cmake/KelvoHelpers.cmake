# kelvo_library(NAME [OBJECT] SOURCES ... LIBS ...)
function(kelvo_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_OBJECT)
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
endfunction()

# Stands for the Vesk file system's fixed places in the test builds of the
# programs that reach it (its command directory, its counter socket): they are
# compiled to point in here. Tests that use it take the CTest resource lock
# "vesk-fake" (kelvo_test RESOURCE_LOCK), as every such test shares it.
set(KELVO_VESK_FAKE_DIR ${CMAKE_BINARY_DIR}/vesk-fake)

# kelvo_test(NAME SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK ...])
# One GoogleTest executable; every TEST becomes its own CTest case.
function(kelvo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KELVO_VESK_FAKE_DIR="${KELVO_VESK_FAKE_DIR}")
  # A list value would be flattened into the property pairs, and an empty one
  # would swallow the next key: escape the list and leave it out when empty.
  set(props TIMEOUT 300)
  if(ARG_LABELS)
    string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  # Tests that run the real daemon with its helpers wait on it with bounded
  # waits: they run one at a time, so a loaded machine does not stretch them
  # past their bounds.
  set(runs_daemon OFF)
  foreach(source ${ARG_SOURCES})
    if(source MATCHES "(e2e_test|Daemon_test|quorind_test|CollectorFaults_test|HangingToolStop_test)\\.cpp$")
      set(runs_daemon ON)
    endif()
  endforeach()
  if(runs_daemon)
    list(APPEND ARG_RESOURCE_LOCK daemon)
  endif()
  if(ARG_RESOURCE_LOCK)
    string(REPLACE ";" "\\;" locks "${ARG_RESOURCE_LOCK}")
    list(APPEND props RESOURCE_LOCK "${locks}")
  endif()
  # Table cases have names of their own: keep the parameter's byte dump out
  # of the test name, so names stay the same from run to run.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()

# kelvo_benchmark(NAME SOURCES ... LIBS ...)
function(kelvo_benchmark name)
  if(NOT KELVO_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
