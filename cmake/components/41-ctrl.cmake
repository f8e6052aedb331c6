# Controller: collector connections, IPFIX export, sensor scheduling.
target_sources(kelvo_core PRIVATE
  src/ipfix/IPFIXTemplSet.cpp
  src/sensors/SensorCtrlBlock.cpp
  src/sensors/SensorCtrl.cpp
  src/sensors/SensorCtrlLoop.cpp
  src/sensors/SensorCtrlExport.cpp
  src/sensors/SensorCtrlCollectors.cpp
  src/sensors/CollectorQueue.cpp)

kelvo_test(ctrl_export_tests
  SOURCES tests/sensors/IpfixExport_test.cpp tests/sensors/CollectorPace_test.cpp
          tests/sensors/CollectorQueueModel_test.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_core
  LABELS ctrl)

kelvo_test(ctrl_controller_tests
  SOURCES tests/sensors/SensorCtrl_test.cpp tests/sensors/SensorCtrlReplyWait_test.cpp
          tests/sensors/LatePollEpisode_test.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_core
  LABELS ctrl)

kelvo_benchmark(ctrl_export_bench
  SOURCES bench/ipfix_export_bench.cpp
  LIBS kelvo_fakesensor kelvo_core)

kelvo_benchmark(collector_pace_bench
  SOURCES bench/collector_pace_bench.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_core)

kelvo_benchmark(collector_burst_bench
  SOURCES bench/collector_burst_bench.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_core)

kelvo_benchmark(collector_rounds_bench
  SOURCES bench/collector_rounds_bench.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_core)

kelvo_benchmark(collector_cost_bench
  SOURCES bench/collector_cost_bench.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_core)
