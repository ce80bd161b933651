# The Debian package (cpack -G DEB): the installed tree with the unit and
# the polkit rule, its runtime dependencies as dpkg-shlibdeps finds them in
# the programs plus what they start or need at run time, the maintainer
# scripts that make the account and the default installation, and the
# copyright and changelog files Debian asks of every package.
set(KORV_PACKAGE_SYSROOT /var/lib/korvane)
# The maintainer (KORV_PACKAGE_MAINTAINER) is set at the top, before the package test reads it.
set(KORV_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")
set(KORV_DOC_DIR /usr/share/doc/korvane CACHE PATH "Where the package's copyright and changelog are installed")
foreach(script preinst postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

# The changelog's date: the packaged commit's, else the time of configuring.
set(KORV_PACKAGE_VERSION ${PROJECT_VERSION}-${KORV_PACKAGE_RELEASE})
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%aD
  OUTPUT_VARIABLE KORV_PACKAGE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _korv_git)
if(NOT _korv_git EQUAL 0 OR KORV_PACKAGE_DATE STREQUAL "")
  string(TIMESTAMP KORV_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
# Compressed as Debian wants it: the highest level, no name or time inside.
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz RESULT_VARIABLE _korv_gzip)
if(NOT _korv_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${KORV_DOC_DIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT system)

# The operator's commands on PATH: a link in /usr/bin for each command an
# operator runs (the index of docs/commands.md lists them); the services
# and the programs other programs start stay off PATH. None of these names
# is shipped by another Debian package (package_tests checks the list).
set(KORV_PATH_DIR /usr/bin CACHE PATH "Where the operator's commands are linked")
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/path-commands.txt _korv_path_commands REGEX "^[A-Za-z0-9_]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/path-commands.txt)
install(CODE "
  foreach(name ${_korv_path_commands})
    set(_korv_link \"\$ENV{DESTDIR}${KORV_PATH_DIR}/\${name}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${KORV_PATH_DIR}\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/bin/\${name}\" \"\${_korv_link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${KORV_PATH_DIR}/\${name}\")
  endforeach()"
  COMPONENT system)

# The man pages of the command programs, made from their pages in
# docs/commands (section 1, compressed as Debian wants them); those of the
# commands on PATH are installed, the others' pages are read among the
# documents (a man page of a program off PATH is one man cannot name).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KORV_MAN_DIR /usr/share/man CACHE PATH "Where the command programs' man pages are installed")
file(GLOB _korv_command_pages ${CMAKE_SOURCE_DIR}/docs/commands/*.md)
set(_korv_man_pages)
set(_korv_installed_man_pages)
foreach(page ${_korv_command_pages})
  get_filename_component(name ${page} NAME_WE)
  set(man ${CMAKE_BINARY_DIR}/man/man1/${name}.1)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/md2man.py ${page} ${man} ${PROJECT_VERSION}
    COMMAND gzip -9nf ${man}
    DEPENDS ${page} ${CMAKE_SOURCE_DIR}/cmake/md2man.py
    COMMENT "Man page ${name}(1)" VERBATIM)
  list(APPEND _korv_man_pages ${man}.gz)
  if(name IN_LIST _korv_path_commands)
    list(APPEND _korv_installed_man_pages ${man}.gz)
  endif()
endforeach()
add_custom_target(korv_man_pages ALL DEPENDS ${_korv_man_pages})
install(FILES ${_korv_installed_man_pages} DESTINATION ${KORV_MAN_DIR}/man1
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT system)

# The operator's documents beside the copyright: the front page, the history
# and the pages it links, with the pictures, so that its links hold there.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/NEWS.md DESTINATION ${KORV_DOC_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT system)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${KORV_DOC_DIR}
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  COMPONENT system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORV_PACKAGE_RELEASE})
set(CPACK_PACKAGE_VENDOR "Korvane developers")
set(CPACK_PACKAGE_CONTACT "${KORV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended system monitoring and alarm notification suite")
# CPack puts the one blank before each line of the extended description
# itself; a blank of ours would make Debian show the line verbatim.
set(CPACK_PACKAGE_DESCRIPTION
  "Monitors disks, files, processes, services, logs, hosts, mail, SNMP\ntraps and devices, and walks a call-out chain with calendars and\nescalation until someone confirms.")
# Absolute destinations (the unit, the polkit rule, the documents) stay
# inside the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The packaged copies are stripped (the build tree keeps its own, which a
# development installation's program links name); no debug symbols ship.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# passwd: the account made by postinst; qt6-qpa-plugins: the windows'
# platforms (offscreen among them); acl: the viewer manager's folder script.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, qt6-qpa-plugins, acl")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/preinst ${CMAKE_BINARY_DIR}/packaging/postinst ${CMAKE_BINARY_DIR}/packaging/prerm
  ${CMAKE_BINARY_DIR}/packaging/postrm)
# The package holds no entry of /opt itself (see the script); lintian's
# word on that is overridden, with the reason in docs/files.md.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION /usr/share/lintian/overrides
  RENAME korvane PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT system)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/drop-top-dirs.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
