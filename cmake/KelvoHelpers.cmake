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
# compiled to point in here. Tests that use it take the test lock
# (kelvo_test RESOURCE_LOCK daemon), as every such test shares it.
set(KELVO_VESK_FAKE_DIR ${CMAKE_BINARY_DIR}/vesk-fake)

# Where each installed program notes the install directory it was built for
# (cmake/BuiltFor.cmake).
set(KELVO_BUILT_FOR_NOTES ${CMAKE_BINARY_DIR}/built-for)

# kelvo_install_programs(DESTINATION dir TARGETS ...)
# Installs the programs and adds them to the target kelvo_programs; each
# notes at its link the install directory it was built for.
function(kelvo_install_programs)
  cmake_parse_arguments(ARG "" "DESTINATION" "TARGETS" ${ARGN})
  foreach(target ${ARG_TARGETS})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DNOTE=${KELVO_BUILT_FOR_NOTES}/${target} -DBUILT_FOR=${KELVO_INSTALL_PATH}
              -P ${CMAKE_SOURCE_DIR}/cmake/BuiltFor.cmake
      VERBATIM)
  endforeach()
  install(TARGETS ${ARG_TARGETS} RUNTIME DESTINATION ${ARG_DESTINATION})
  set_property(GLOBAL APPEND PROPERTY KELVO_INSTALLED_PROGRAMS ${ARG_TARGETS})
endfunction()

# kelvo_test(NAME SOURCES ... LIBS ... LABELS label [RESOURCE_LOCK daemon])
# One GoogleTest executable; every TEST becomes its own CTest case, labelled
# with the executable's one label (ctest -L selects a family by it).
#
# Tests that run the real daemon wait on it with bounded waits, and tests of
# the proxies' test builds share one fake directory: each of them names the
# one test lock, "daemon", so they run one at a time and a loaded machine does
# not stretch them past their bounds.
function(kelvo_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVO_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KELVO_VESK_FAKE_DIR="${KELVO_VESK_FAKE_DIR}")
  # Test discovery passes the properties on as one flat list, so a list value
  # (two labels, two locks) would be split into stray property pairs and the
  # properties after it lost: one label per executable, and one lock.
  list(LENGTH ARG_LABELS label_count)
  if(NOT label_count EQUAL 1)
    message(FATAL_ERROR "kelvo_test(${name}): give one label, not '${ARG_LABELS}'")
  endif()
  set(props TIMEOUT 300 LABELS ${ARG_LABELS})
  if(ARG_RESOURCE_LOCK)
    if(NOT ARG_RESOURCE_LOCK STREQUAL "daemon")
      message(FATAL_ERROR "kelvo_test(${name}): the one test lock is \"daemon\", not '${ARG_RESOURCE_LOCK}'")
    endif()
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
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
  # Benchmarks that run the daemon find it, and its proxies' test builds, here.
  target_compile_definitions(${name} PRIVATE KELVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
