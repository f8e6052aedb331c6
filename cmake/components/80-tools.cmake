# Configuration tools: telvarctl (node configuration control, with the
# collector hash ring) and telvarcfg (configuration editing).
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)

# The consistent hash ring and its digest; only telvarctl links them.
kelvo_library(kelvo_hashring
  SOURCES
    src/util/ConsistentHash.cpp
    src/util/md5.cpp
  LIBS PkgConfig::NETTLE)

# What both tools share, and telvarcfg's edits.
kelvo_library(kelvo_toolcfg
  SOURCES
    src/sensors/veskCfgCmds/cfgUtil.cpp
    src/sensors/veskCfgCmds/Telvarcfg.cpp
    src/sensors/veskCfgCmds/TelvarcfgEdits.cpp
  LIBS kelvo_cfg)

kelvo_library(kelvo_telvarctl
  SOURCES
    src/sensors/veskCfgCmds/CfgFileLock.cpp
    src/sensors/veskCfgCmds/CollectorChoice.cpp
    src/sensors/veskCfgCmds/ConfigFileWriter.cpp
    src/sensors/veskCfgCmds/ExtendedAttributes.cpp
    src/sensors/veskCfgCmds/OwnTemporaryFile.cpp
    src/sensors/veskCfgCmds/StopSignalHold.cpp
    src/sensors/veskCfgCmds/TelvarCtrl.cpp
    src/sensors/veskCfgCmds/TelvarCtrlCollectors.cpp
  LIBS kelvo_toolcfg kelvo_hashring kelvo_runtime)

add_executable(telvarctl src/sensors/veskCfgCmds/telvarctl.cpp)
target_link_libraries(telvarctl PRIVATE kelvo_telvarctl)

add_executable(telvarcfg src/sensors/veskCfgCmds/telvarcfg.cpp)
target_link_libraries(telvarcfg PRIVATE kelvo_toolcfg)

include(GNUInstallDirs)
kelvo_install_programs(DESTINATION ${CMAKE_INSTALL_SBINDIR} TARGETS telvarctl telvarcfg)

# telvarctl with its lock file, configuration file and service manager in
# the working directory, for the tests that run the program.
add_executable(telvarctl_testpaths src/sensors/veskCfgCmds/telvarctl.cpp)
target_compile_definitions(telvarctl_testpaths PRIVATE TELVARCTL_TEST_PATHS)
target_link_libraries(telvarctl_testpaths PRIVATE kelvo_telvarctl)

kelvo_test(tools_hashring_tests
  SOURCES
    tests/util/ConsistentHash_test.cpp
    tests/tools/CollectorChoice_test.cpp
    tests/tools/ReferenceRing.cpp
  LIBS kelvo_telvarctl
  LABELS tools)

kelvo_test(tools_telvarctl_tests
  SOURCES
    tests/tools/TelvarCtrl_test.cpp
    tests/tools/ReferenceRing.cpp
    tests/tools/CfgFileLock_test.cpp
    tests/tools/ConfigFileWriter_test.cpp
    tests/tools/ToolTestSupport.cpp
  LIBS kelvo_telvarctl kelvo_testsupport kelvo_fakesensor
  LABELS tools)

kelvo_test(tools_telvarcfg_tests
  SOURCES
    tests/tools/Telvarcfg_test.cpp
    tests/tools/ToolTestSupport.cpp
  LIBS kelvo_toolcfg kelvo_testsupport kelvo_fakesensor
  LABELS tools)

kelvo_test(tools_process_tests
  SOURCES
    tests/tools/ToolProcess_test.cpp
    tests/tools/TelvarctlFileKinds_test.cpp
    tests/tools/TelvarctlSignals_test.cpp
    tests/tools/ToolTestSupport.cpp
  LIBS kelvo_toolcfg kelvo_testsupport kelvo_runtime
  LABELS tools)
add_dependencies(tools_process_tests telvarctl_testpaths telvarcfg)
