# Configuration library, console loggers, string and hash helpers, daemon schema.
kelvo_library(kelvo_cfg
  SOURCES
    src/util/Logger.cpp
)

kelvo_test(cfg_tests
  SOURCES
    tests/util/Logger_test.cpp
  LIBS kelvo_cfg)
