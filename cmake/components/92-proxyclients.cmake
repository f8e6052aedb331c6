# Every proxy client of the daemon against the hostile stand-in proxy.
kelvo_test(proxy_client_step_tests
  SOURCES tests/sensors/RepliesInStep_test.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_fakesensor kelvo_testsupport kelvo_core
  LABELS proxies)
target_compile_definitions(proxy_client_step_tests PRIVATE HOSTILE_PROXY="$<TARGET_FILE:hostile_proxy>")
add_dependencies(proxy_client_step_tests hostile_proxy)

# The shared exchange's watch policy against a scripted proxy.
kelvo_test(line_exchange_tests
  SOURCES tests/util/LineExchange_test.cpp
  LIBS kelvo_fakesensor kelvo_testsupport kelvo_runtime
  LABELS proxies)
