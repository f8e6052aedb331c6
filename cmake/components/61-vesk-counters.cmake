# Counter-tool access of the file-system sensors: reply parser, record
# getters and value parsers. Their sources are part of the family's one
# object library (60-vesk.cmake, every source of src/sensors/vesk).

kelvo_test(vesk_counter_parser_tests
  SOURCES
    tests/sensors/vesk/StringParser_test.cpp
    tests/sensors/vesk/KavstatResponse_test.cpp
    tests/sensors/vesk/KavstatReplyReader_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor
  LABELS vesk)

# The client without a relay: configuration check, replies from a file.
kelvo_test(vesk_counter_client_tests
  SOURCES
    tests/sensors/vesk/KavstatStub_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk)

# The client over the relay's test build and the fake counter service.
kelvo_test(vesk_counter_relay_tests
  SOURCES
    tests/sensors/vesk/KavstatStubRelay_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK vesk-fake)
target_compile_definitions(vesk_counter_relay_tests PRIVATE
  KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>")
add_dependencies(vesk_counter_relay_tests KavstatSockProxy_test)

# The command-proxy clients over the proxies' test builds and the fake commands.
kelvo_test(vesk_command_proxy_program_tests
  SOURCES
    tests/sensors/vesk/CommandProxyPrograms_test.cpp
  LIBS kelvo_sensors_vesk kelvo_fakesensor kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK vesk-fake)
target_compile_definitions(vesk_command_proxy_program_tests PRIVATE
  KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>"
  KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
add_dependencies(vesk_command_proxy_program_tests KavDFProxy_test KavCmdProxy_test)

# End to end: the daemon with two counter sensors, the relay's test build and
# the fake counter service.
kelvo_test(vesk_counter_e2e_tests
  SOURCES tests/sensors/vesk/VeskCounters_e2e_test.cpp
  LIBS kelvo_testsupport
  LABELS vesk
  RESOURCE_LOCK vesk-fake)
add_dependencies(vesk_counter_e2e_tests quorind KavstatSockProxy_test)
target_compile_definitions(vesk_counter_e2e_tests PRIVATE
  QUORIND_PATH="$<TARGET_FILE:quorind>"
  KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>")
