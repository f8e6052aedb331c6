# Configures the project with several KELVO_INSTALL_DIR and
# CMAKE_INSTALL_PREFIX values and checks that the programs are installed
# where the daemon's built-in configuration looks for its proxies: an
# absolute directory as it is, a relative one (given with or without a type)
# under the install prefix. What would make the two differ is refused at
# configure time with a message: a relative prefix under which a relative
# directory would lie, a '#' or a ';' in the directory. Then the install
# itself: one after the directory changed, with programs built for the old
# one, is refused before it installs anything, until they are built again;
# the tree the tests run in, built, installs.
#
# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=...
#       -DBUILT_TREE=... -DBUILT_FOR=... -P InstallDir.cmake

set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(absolute_prefix -DCMAKE_INSTALL_PREFIX=${prefix})
# A ';' in a row stands as <semicolon>, as the rows themselves are a list.
# name | directory argument | prefix argument | directory expected, or "refused: " and what the message says
set(cases
  "absolute|-DKELVO_INSTALL_DIR=${WORK_DIR}/abs/kelvo|${absolute_prefix}|${WORK_DIR}/abs/kelvo"
  "relative, untyped|-DKELVO_INSTALL_DIR=lib/kelvo|${absolute_prefix}|${prefix}/lib/kelvo"
  "relative, typed|-DKELVO_INSTALL_DIR:PATH=libexec/kelvo|${absolute_prefix}|${prefix}/libexec/kelvo"
  "relative with dots|-DKELVO_INSTALL_DIR=opt/../kelvo|${absolute_prefix}|${prefix}/kelvo"
  "absolute under a relative prefix|-DKELVO_INSTALL_DIR=${WORK_DIR}/abs/kelvo|-DCMAKE_INSTALL_PREFIX:PATH=usr|${WORK_DIR}/abs/kelvo"
  "relative under a relative prefix|-DKELVO_INSTALL_DIR=lib/kelvo|-DCMAKE_INSTALL_PREFIX:PATH=usr|refused: CMAKE_INSTALL_PREFIX \"usr\" is not an absolute directory"
  "relative under an empty prefix|-DKELVO_INSTALL_DIR=lib/kelvo|-DCMAKE_INSTALL_PREFIX:PATH=|refused: CMAKE_INSTALL_PREFIX \"\" is not an absolute directory"
  "a hash in the directory|-DKELVO_INSTALL_DIR=${WORK_DIR}/abs#1/kelvo|${absolute_prefix}|refused: a '#' or a '<semicolon>' cannot be"
  "a semicolon in the directory|-DKELVO_INSTALL_DIR=${WORK_DIR}/abs<semicolon>1/kelvo|${absolute_prefix}|refused: a '#' or a '<semicolon>' cannot be"
  "a hash in the prefix of a relative directory|-DKELVO_INSTALL_DIR=lib/kelvo|-DCMAKE_INSTALL_PREFIX=${WORK_DIR}/p#1|refused: a '#' or a '<semicolon>' cannot be")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 argument)
  list(GET fields 2 prefix_argument)
  list(GET fields 3 expected)
  string(REPLACE "<semicolon>" ";" argument "${argument}")
  string(REPLACE "<semicolon>" ";" expected "${expected}")
  # A fresh entry each time: the one before would lend it its type.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
            -UKELVO_INSTALL_DIR "${argument}" "${prefix_argument}" -DKELVO_BENCH=OFF
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(expected MATCHES "^refused: (.*)")
    set(message "${CMAKE_MATCH_1}")
    # Lines of a long message are folded, at blanks.
    string(REGEX REPLACE "[ \n]+" " " folded "${output}")
    string(FIND "${folded}" "${message}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      string(APPEND failures "${name}: not refused with \"${message}\" (status ${status}):\n${output}\n")
    endif()
    continue()
  endif()
  if(NOT status EQUAL 0)
    string(APPEND failures "${name}: configure failed:\n${output}\n")
    continue()
  endif()
  file(READ ${build}/cmake_install.cmake install_script)
  # Where quorind goes.
  if(NOT install_script MATCHES "DESTINATION \"([^\"]*)\" TYPE EXECUTABLE FILES \"[^\"]*/quorind\"")
    string(APPEND failures "${name}: no install rule for quorind\n")
    continue()
  endif()
  set(installed "${CMAKE_MATCH_1}")
  # Where the daemon looks for its proxies.
  file(READ ${build}/CMakeCache.txt cache)
  if(NOT cache MATCHES "\nKELVO_INSTALL_DIR:PATH=([^\n]*)")
    string(APPEND failures "${name}: KELVO_INSTALL_DIR is not a PATH entry\n")
  endif()
  set(build_rules ${build}/build.ninja)
  if(NOT EXISTS ${build_rules})
    set(build_rules ${build}/CMakeFiles/kelvo_cfg.dir/flags.make)
  endif()
  file(STRINGS ${build_rules} defines REGEX "KELVO_PROXY_DIR=" LIMIT_COUNT 1)
  set(compiled "<none>")
  if(defines MATCHES "KELVO_PROXY_DIR=[^/]*(/[^\\\" ]*)")
    set(compiled "${CMAKE_MATCH_1}")
  endif()
  if(NOT installed STREQUAL expected OR NOT compiled STREQUAL expected)
    string(APPEND failures "${name}: installed in ${installed}, daemon looks in ${compiled}, expected ${expected}\n")
  endif()
endforeach()

# Runs cmake with the arguments in the work directory; sets status and output.
function(run_cmake)
  execute_process(COMMAND ${CMAKE_COMMAND} ${ARGN} WORKING_DIRECTORY ${WORK_DIR}
                  RESULT_VARIABLE run_status OUTPUT_VARIABLE run_output ERROR_VARIABLE run_output)
  string(REGEX REPLACE "[ \n]+" " " run_output "${run_output}")
  set(status "${run_status}" PARENT_SCOPE)
  set(output "${run_output}" PARENT_SCOPE)
endfunction()

# Built for one directory (telvarcfg, the quickest program to build, stands
# for the build), configured for another, installed without a build.
set(rebuilt ${WORK_DIR}/rebuilt)
set(configure_rebuilt -S ${SOURCE_DIR} -B ${rebuilt} -G ${GENERATOR} ${absolute_prefix} -DKELVO_BENCH=OFF
                      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run_cmake(${configure_rebuilt} -DKELVO_INSTALL_DIR=${WORK_DIR}/old)
run_cmake(--build ${rebuilt} --target telvarcfg)
if(NOT status EQUAL 0)
  string(APPEND failures "building telvarcfg failed: ${output}\n")
endif()
run_cmake(${configure_rebuilt} -DKELVO_INSTALL_DIR=${WORK_DIR}/new)
run_cmake(--install ${rebuilt})
set(stale "telvarcfg was built for ${WORK_DIR}/old")
if(status EQUAL 0 OR NOT output MATCHES "Build first: cmake --build" OR NOT output MATCHES "${stale}")
  string(APPEND failures "an install of programs built for another directory: not refused (status ${status}): ${output}\n")
endif()
if(EXISTS ${WORK_DIR}/new OR EXISTS ${prefix})
  string(APPEND failures "a refused install installed something\n")
endif()
run_cmake(--build ${rebuilt} --target telvarcfg)
run_cmake(--install ${rebuilt})
if(output MATCHES "${stale}" OR NOT output MATCHES "quorind is not built")
  string(APPEND failures "a program built again is still refused, or the others not: ${output}\n")
endif()

# The tree the tests run in is built: it installs, into a staging directory.
run_cmake(-E env DESTDIR=${WORK_DIR}/stage ${CMAKE_COMMAND} --install ${BUILT_TREE})
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK_DIR}/stage${BUILT_FOR}/quorind)
  string(APPEND failures "the built tree does not install (status ${status}): ${output}\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
