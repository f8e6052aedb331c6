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
# compiled to point in here. Tests that use it take a CTest resource lock
# (kelvo_test RESOURCE_LOCK), as every such test shares it.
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
  # Test discovery passes the properties on as one flat list, so a list value
  # (two labels, two locks) would be split into stray property pairs and the
  # properties after it lost: one label per executable, and one lock.
  set(props TIMEOUT 300)
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "kelvo_test(${name}): give one label, not ${ARG_LABELS}")
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS ${ARG_LABELS})
  endif()
  # Tests that run the real daemon wait on it with bounded waits, and tests of
  # the proxies' test builds share one fake directory: all of them take the
  # same lock, so they run one at a time and a loaded machine does not stretch
  # them past their bounds.
  set(needs_lock OFF)
  if(ARG_RESOURCE_LOCK)
    set(needs_lock ON)
  endif()
  foreach(source ${ARG_SOURCES})
    if(source MATCHES "(e2e_test|Daemon_test|quorind_test|CollectorFaults_test|HangingToolStop_test)\\.cpp$")
      set(needs_lock ON)
    endif()
  endforeach()
  if(needs_lock)
    list(APPEND props RESOURCE_LOCK daemon)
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
