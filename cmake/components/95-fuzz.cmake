# Fuzzing of every reader of outside input (tests/fuzz) and the collector
# fault scenarios run against the real daemon (tests/faults).
#
# -DKELVO_FUZZ=ON (clang only) builds one libFuzzer program per harness,
# fuzz_<harness>, with everything compiled for coverage feedback under the
# address and undefined-behaviour sanitizers; scripts/fuzz.sh drives them.
# The normal builds instead replay every harness over its seeds and kept
# crash inputs as a plain test.
set(KELVO_FUZZ_HARNESSES
  cfg_file meta_file marshal topk_report
  proc_loadavg proc_stat proc_meminfo proc_net_tcp proc_diskstats proc_net_dev
  tool_df tool_hddtemp tool_ibstatus topproc_snapshots kavstat_reply ceph_reply tool_config proxy_requests
  vesk_cmd_table vesk_df vesk_pool vesk_status vesk_tarq_map generic_reply ceph_stub proxy_loop
  vesk_counter_sensors vesk_cluster_rows vesk_reply_store marker_guard own_temporary_name)

option(KELVO_FUZZ "Build the libFuzzer harnesses of tests/fuzz (clang only)" OFF)

if(KELVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KELVO_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Set here, these flags still reach every target of the project: CMake
  # applies the value the variable holds at the end of the directory.
  set(kelvo_fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-unknown-warning-option")
  string(APPEND CMAKE_CXX_FLAGS " ${kelvo_fuzz_flags}")
  string(APPEND CMAKE_C_FLAGS " ${kelvo_fuzz_flags}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")

  kelvo_library(kelvo_fuzzsupport SOURCES tests/fuzz/FuzzSupport.cpp LIBS kelvo_core)
  target_include_directories(kelvo_fuzzsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(kelvo_fuzzsupport PUBLIC KELVO_FUZZ_LIBFUZZER)

  add_custom_target(kelvo_fuzzers)
  foreach(harness ${KELVO_FUZZ_HARNESSES})
    add_executable(fuzz_${harness} tests/fuzz/${harness}_fuzz.cpp)
    target_link_options(fuzz_${harness} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${harness} PRIVATE kelvo_fuzzsupport ${KELVO_SENSOR_FAMILIES} kelvo_telvarctl kelvo_proxies kelvo_core)
    set_target_properties(fuzz_${harness} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(kelvo_fuzzers fuzz_${harness})
  endforeach()
else()
  set(kelvo_fuzz_sources)
  foreach(harness ${KELVO_FUZZ_HARNESSES})
    list(APPEND kelvo_fuzz_sources tests/fuzz/${harness}_fuzz.cpp)
  endforeach()
  kelvo_test(fuzz_replay_tests
    SOURCES tests/fuzz/FuzzReplay_test.cpp tests/fuzz/FuzzSupport.cpp ${kelvo_fuzz_sources}
    LIBS ${KELVO_SENSOR_FAMILIES} kelvo_telvarctl kelvo_proxies kelvo_core
    LABELS fuzz)

  kelvo_test(fuzz_drift_tests
    SOURCES tests/fuzz/KernelFormatDrift_test.cpp
    LIBS kelvo_sensors_linux kelvo_core kelvo_testsupport
    LABELS fuzz)
endif()

# Collector faults against the real program (normal builds only).
if(NOT KELVO_FUZZ)
  kelvo_test(fault_collector_tests
    SOURCES tests/faults/CollectorFaults_test.cpp tests/faults/ProcessProbes.cpp
    LIBS kelvo_testsupport
    LABELS faults
    RESOURCE_LOCK daemon)
  add_dependencies(fault_collector_tests quorind)
endif()
