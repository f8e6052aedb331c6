# The install directory is compiled into the programs (where the daemon
# looks for its proxies, the paths telvarctl writes), and `cmake --install`
# does not build: after a reconfigure with another directory it would put
# programs built for the old one in the new one. So each program notes, when
# it is linked, the directory it was built for, and the install refuses to
# begin unless every program it installs was built for its destination.
#
# Run by two callers:
#   after a link: cmake -DNOTE=<file> -DBUILT_FOR=<directory> -P BuiltFor.cmake
#   the install script, first of all: KELVO_PROGRAMS, KELVO_NOTES (the notes'
#   directory), KELVO_INSTALL_PATH and KELVO_BUILD_DIR set, then include()

if(DEFINED NOTE)
  file(WRITE "${NOTE}" "${BUILT_FOR}")
  return()
endif()

set(stale "")
foreach(program IN LISTS KELVO_PROGRAMS)
  set(note "${KELVO_NOTES}/${program}")
  if(NOT EXISTS "${note}")
    string(APPEND stale "\n  ${program} is not built")
    continue()
  endif()
  file(READ "${note}" built_for)
  if(NOT built_for STREQUAL KELVO_INSTALL_PATH)
    string(APPEND stale "\n  ${program} was built for ${built_for}")
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "Nothing installed: quorind and its proxies go to ${KELVO_INSTALL_PATH}, and every program "
                      "must have been built for that directory, but${stale}\nBuild first: cmake --build ${KELVO_BUILD_DIR}")
endif()
