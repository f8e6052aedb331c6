# The proxy programs the daemon starts: the two command proxies (KavDFProxy,
# KavCmdProxy) and the counter-socket relay (KavstatSockProxy). Each is built
# twice: the product with the file system's real paths, and a <name>_test
# build whose paths point into KELVO_VESK_FAKE_DIR, where tests put the fake
# commands (bin/) and the fake counter service (kavstatSocket).
kelvo_library(kelvo_proxies
  SOURCES
    src/sensors/kavstatSockProxy/Worker.cpp
    src/sensors/kavstatSockProxy/CounterSocketRelay.cpp
    src/sensors/kavdfProxy/RequestTable.cpp
    src/sensors/kavdfProxy/KavDFRequests.cpp
    src/sensors/kavdfProxy/CommandProxy.cpp
    src/sensors/kavdfProxy/MarkerGuard.cpp
    src/sensors/kavCmdProxy/KavCmdRequests.cpp
  LIBS kelvo_runtime)

set(KELVO_VESK_FAKE_SOCKET ${KELVO_VESK_FAKE_DIR}/kavstatSocket)
string(LENGTH "${KELVO_VESK_FAKE_SOCKET}" socket_path_length)
if(socket_path_length GREATER 107)
  message(WARNING "${KELVO_VESK_FAKE_SOCKET} is too long for a UNIX socket: the relay tests will fail")
endif()

# kelvo_proxy_program(NAME SOURCE TEST_DEFINITIONS...)
function(kelvo_proxy_program name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE kelvo_proxies)
  add_executable(${name}_test ${source})
  target_link_libraries(${name}_test PRIVATE kelvo_proxies)
  target_compile_definitions(${name}_test PRIVATE ${ARGN})
endfunction()

kelvo_proxy_program(KavstatSockProxy src/sensors/kavstatSockProxy/KavstatSockProxy.cpp
  KAVSTAT_SOCKET_PATH="${KELVO_VESK_FAKE_SOCKET}")
kelvo_proxy_program(KavDFProxy src/sensors/kavdfProxy/KavDFProxy.cpp
  KAVFS_BIN_DIR="${KELVO_VESK_FAKE_DIR}/bin")
kelvo_proxy_program(KavCmdProxy src/sensors/kavCmdProxy/KavCmdProxy.cpp
  KAVFS_BIN_DIR="${KELVO_VESK_FAKE_DIR}/bin")

# An installed daemon finds its proxies where its default configuration
# ("kavstat", "kavdfcmd", "kavcmd") looks for them: in KELVO_INSTALL_PATH,
# which the configuration library is built with. Named absolute, so that an
# install with another prefix cannot put them elsewhere.
kelvo_install_programs(DESTINATION ${KELVO_INSTALL_PATH} TARGETS quorind KavDFProxy KavCmdProxy KavstatSockProxy)

kelvo_test(proxy_tests
  SOURCES
    tests/sensors/kavdfProxy/RequestTable_test.cpp
    tests/sensors/kavdfProxy/CommandProxy_test.cpp
    tests/sensors/kavstatSockProxy/CounterSocketRelay_test.cpp
  LIBS kelvo_proxies kelvo_testsupport
  LABELS proxies)

# The programs with their compiled-in paths share KELVO_VESK_FAKE_DIR.
kelvo_test(proxy_program_tests
  SOURCES
    tests/sensors/kavstatSockProxy/KavstatSockProxy_test.cpp
    tests/sensors/kavdfProxy/ProxyPrograms_test.cpp
  LIBS kelvo_testsupport
  LABELS proxies
  RESOURCE_LOCK daemon)
target_compile_definitions(proxy_program_tests PRIVATE
  KAVSTAT_SOCK_PROXY_TEST="$<TARGET_FILE:KavstatSockProxy_test>"
  KAVDF_PROXY_TEST="$<TARGET_FILE:KavDFProxy_test>"
  KAVCMD_PROXY_TEST="$<TARGET_FILE:KavCmdProxy_test>")
add_dependencies(proxy_program_tests KavstatSockProxy_test KavDFProxy_test KavCmdProxy_test)

# Configures the project anew with absolute and relative install directories:
# the programs must go where the built-in configuration looks for them, and
# an install must not put programs built for another directory there.
add_test(NAME InstallDir.ProgramsGoWhereTheDaemonLooks
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DWORK_DIR=${CMAKE_BINARY_DIR}/install-dir-test
          -DGENERATOR=${CMAKE_GENERATOR} -DC_COMPILER=${CMAKE_C_COMPILER} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
          -DBUILT_TREE=${CMAKE_BINARY_DIR} -DBUILT_FOR=${KELVO_INSTALL_PATH}
          -P ${CMAKE_SOURCE_DIR}/tests/cmake/InstallDir.cmake)
set_tests_properties(InstallDir.ProgramsGoWhereTheDaemonLooks PROPERTIES LABELS tools TIMEOUT 300)
