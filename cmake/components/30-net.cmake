# TCP client socket, process statistics snapshot, binary marshalling.
kelvo_library(kelvo_net
  SOURCES
    src/util/Socket.cpp
    src/util/ProcInfo.cpp
    src/util/Marshal.cpp
  LIBS kelvo_runtime ${CMAKE_DL_LIBS})

kelvo_test(net_socket_tests
  SOURCES
    tests/util/Socket_test.cpp
  LIBS kelvo_net kelvo_testsupport
  LABELS net)

kelvo_test(net_procinfo_tests
  SOURCES
    tests/util/ProcInfo_test.cpp
  LIBS kelvo_net kelvo_testsupport
  LABELS net)

kelvo_test(net_marshal_tests
  SOURCES
    tests/util/Marshal_test.cpp
  LIBS kelvo_net
  LABELS net)
