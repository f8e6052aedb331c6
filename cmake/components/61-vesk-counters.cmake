# Counter-tool access of the file-system sensors: reply parser, record
# getters and value parsers. Their sources are part of the family's one
# object library (60-vesk.cmake, every source of src/sensors/vesk).

kelvo_test(vesk_counter_parser_tests
  SOURCES
    tests/sensors/vesk/StringParser_test.cpp
    tests/sensors/vesk/KavstatResponse_test.cpp
    tests/sensors/vesk/KavstatReplyReader_test.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_fakesensor
  LABELS vesk)

# The client against a stand-in relay script (tests/fakes/kavstat_relay.sh).
kelvo_test(vesk_counter_client_tests
  SOURCES
    tests/sensors/vesk/KavstatStub_test.cpp
  LIBS kelvo_sensors_vesk kelvo_sensors_ceph kelvo_fakesensor kelvo_testsupport
  LABELS vesk)
