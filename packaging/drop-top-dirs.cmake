# Run by cpack once the package is made: takes out of its data the entries of
# the top folders it does not make (/opt), so that dpkg never counts them as
# the package's own and a purge leaves them as it found them (preinst makes
# /opt on a system without one). Everything below them stays.
set(_korv_top_dirs ./opt/ ./opt)
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work ${deb}.repack)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ar x ${deb} WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
  file(GLOB members RELATIVE ${work} ${work}/*)
  file(GLOB data RELATIVE ${work} ${work}/data.tar.*)
  if(NOT rc EQUAL 0 OR NOT data STREQUAL "data.tar.gz")
    message(FATAL_ERROR "drop-top-dirs: ${deb}: no data.tar.gz (${members})")
  endif()
  execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/drop-top-dirs.py data.tar.gz data.new.tar.gz ${_korv_top_dirs}
    WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    file(RENAME ${work}/data.new.tar.gz ${work}/data.tar.gz)
  endif()
  # The members in the order dpkg reads them.
  file(GLOB control RELATIVE ${work} ${work}/control.tar.*)
  if(rc EQUAL 0)
    file(REMOVE ${deb})
    execute_process(COMMAND ar rc ${deb} debian-binary ${control} data.tar.gz
      WORKING_DIRECTORY ${work} RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "drop-top-dirs: repacking ${deb} failed")
  endif()
  file(REMOVE_RECURSE ${work})
endforeach()
