# Fails the build of a command program linked with its own C++ runtime (and
# SQLite) that still loads one of our C++ shared libraries or the shared
# SQLite (FORBIDDEN: their file names); with WHOLE, of one that was to be
# linked whole and still asks for the loader or any shared library.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed")
endif()
foreach(name IN LISTS FORBIDDEN)
  string(FIND "${dyn}" "[${name}]" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} carries its own C++ runtime and SQLite but loads ${name}: "
                        "list it in ${LISTED_IN}")
  endif()
endforeach()
if(WHOLE)
  execute_process(COMMAND ${READELF} -l ${PROGRAM} OUTPUT_VARIABLE segments RESULT_VARIABLE rc)
  string(FIND "${dyn}" "(NEEDED)" needed)
  string(FIND "${segments}" "INTERP" interp)
  if(NOT rc EQUAL 0 OR NOT needed EQUAL -1 OR NOT interp EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} was to be linked whole but asks for the loader or a shared library")
  endif()
  # The C library's start of a program linked whole stops on a run path
  # (even an empty one kept for the install step to fill).
  string(REGEX MATCH "\\((RPATH|RUNPATH)\\)" path "${dyn}")
  if(path)
    message(FATAL_ERROR "${PROGRAM} was linked whole but carries a run path: give it no INSTALL_RPATH")
  endif()
endif()
