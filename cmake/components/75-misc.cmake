# Synthetic sensors of blaster mode. The metric blaster registers with the
# factory and the top-process blaster is made by the controller; each is its
# own object library, so a test can register a "Blaster" of its own and still
# link the controller.
kelvo_library(kelvo_blaster_parts
  SOURCES
    src/sensors/misc/BlasterLimit.cpp
    src/sensors/misc/BlasterSequence.cpp
    src/sensors/misc/waveforms.cpp
  LIBS kelvo_core)

kelvo_library(kelvo_sensors_blaster OBJECT
  SOURCES src/sensors/misc/Blaster.cpp
  LIBS kelvo_blaster_parts kelvo_core)

kelvo_library(kelvo_sensors_blastertopproc OBJECT
  SOURCES src/sensors/misc/BlasterTopProc.cpp
  LIBS kelvo_blaster_parts kelvo_core)

kelvo_test(blaster_tests
  SOURCES
    tests/sensors/misc/BlasterSequence_test.cpp
    tests/sensors/misc/Blaster_test.cpp
    tests/sensors/misc/BlasterTopProc_test.cpp
  LIBS kelvo_sensors_blaster kelvo_sensors_blastertopproc kelvo_fakesensor
  LABELS blaster)

# End to end: the daemon in blaster mode, exporting to a loopback collector.
kelvo_test(blaster_e2e_tests
  SOURCES tests/sensors/misc/Blaster_e2e_test.cpp
  LIBS kelvo_testsupport
  LABELS blaster
  RESOURCE_LOCK daemon)
add_dependencies(blaster_e2e_tests quorind)

kelvo_benchmark(blaster_bench
  SOURCES bench/blaster_bench.cpp
  LIBS kelvo_sensors_blaster kelvo_sensors_blastertopproc kelvo_core)
