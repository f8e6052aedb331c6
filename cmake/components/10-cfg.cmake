# Configuration library, the opener of regular files, console loggers, string and hash helpers, daemon schema.
kelvo_library(kelvo_cfg
  SOURCES
    src/util/Logger.cpp
    src/util/LogLines.cpp
    src/util/LogExcerpt.cpp
    src/util/ParamDef.cpp
    src/util/ParamValue.cpp
    src/util/CfgFileParser.cpp
    src/util/Configuration.cpp
    src/util/RegularFile.cpp
    src/sensors/veskCfgCmds/SensorDefaultConfig.cpp
)
# The built-in paths of the proxy programs follow their install directory.
target_compile_definitions(kelvo_cfg PRIVATE KELVO_PROXY_DIR="${KELVO_INSTALL_PATH}")

kelvo_test(cfg_tests
  SOURCES
    tests/util/Logger_test.cpp
    tests/util/LogExcerpt_test.cpp
    tests/util/RegularFile_test.cpp
    tests/util/ParamValue_test.cpp
    tests/util/CfgFileParser_test.cpp
    tests/util/Configuration_test.cpp
    tests/util/StringHash_test.cpp
    tests/sensors/veskCfgCmds/SensorDefaultConfig_test.cpp
  LIBS kelvo_cfg kelvo_testsupport
  LABELS cfg)
target_compile_definitions(cfg_tests PRIVATE KELVO_PROXY_DIR="${KELVO_INSTALL_PATH}")
