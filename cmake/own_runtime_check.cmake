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
# With HUGE_TEXT, the code segment starts and ends on 2 MB, in memory and in
# the file, and the step that maps it from huge pages is linked in.
if(HUGE_TEXT)
  execute_process(COMMAND ${READELF} -lW ${PROGRAM} OUTPUT_VARIABLE segments RESULT_VARIABLE rc)
  string(REGEX MATCH "LOAD +0x([0-9a-f]+) 0x([0-9a-f]+) 0x[0-9a-f]+ 0x[0-9a-f]+ 0x([0-9a-f]+) R E" code "${segments}")
  set(laid_out FALSE)
  if(code)
    math(EXPR off "0x${CMAKE_MATCH_1} % 0x200000")
    math(EXPR at "0x${CMAKE_MATCH_2} % 0x200000")
    math(EXPR size "0x${CMAKE_MATCH_3} % 0x200000")
    math(EXPR whole "0x${CMAKE_MATCH_3} / 0x200000")
    if(off EQUAL 0 AND at EQUAL 0 AND size EQUAL 0 AND whole GREATER 0)
      set(laid_out TRUE)
    endif()
  endif()
  execute_process(COMMAND ${READELF} -sW ${PROGRAM} OUTPUT_VARIABLE syms RESULT_VARIABLE rc2)
  string(REGEX MATCH " KorvHugeText\n" step "${syms}\n")
  if(NOT laid_out OR NOT rc EQUAL 0 OR NOT rc2 EQUAL 0 OR NOT step)
    message(FATAL_ERROR "${PROGRAM} was to have its code on 2 MB boundaries with the step that maps it from huge "
                        "pages (cmake/huge_text.ld, KorvHugeText); readelf -lW shows:\n${segments}")
  endif()
endif()
