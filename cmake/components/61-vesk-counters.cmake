# Counter-tool access of the file-system sensors: reply parser, record
# getters and value parsers. An object library, so that the sensors built on
# it keep their static registration objects.
kelvo_library(kelvo_vesk_counters OBJECT
  SOURCES
    src/sensors/vesk/StringParser.cpp
    src/sensors/vesk/KavstatRecord.cpp
    src/sensors/vesk/KavstatResponse.cpp
    src/sensors/vesk/KavstatReplyReader.cpp
    src/sensors/vesk/KavstatStub.cpp
  LIBS kelvo_core)

kelvo_test(vesk_counter_parser_tests
  SOURCES
    tests/sensors/vesk/StringParser_test.cpp
    tests/sensors/vesk/KavstatResponse_test.cpp
    tests/sensors/vesk/KavstatReplyReader_test.cpp
  LIBS kelvo_vesk_counters kelvo_fakesensor
  LABELS vesk)

# The client against a stand-in relay script (tests/fakes/kavstat_relay.sh).
kelvo_test(vesk_counter_client_tests
  SOURCES
    tests/sensors/vesk/KavstatStub_test.cpp
  LIBS kelvo_vesk_counters kelvo_fakesensor kelvo_testsupport
  LABELS vesk)
