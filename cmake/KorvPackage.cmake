# The Debian package (cpack -G DEB): the installed tree with the unit and
# the polkit rule, its runtime dependencies as dpkg-shlibdeps finds them in
# the programs plus what they start or need at run time, and the
# maintainer scripts that make the account and the default installation.
set(KORV_PACKAGE_SYSROOT /var/lib/korvane)
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}.in ${CMAKE_BINARY_DIR}/packaging/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvane developers")
set(CPACK_PACKAGE_CONTACT "Korvane developers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended system monitoring and alarm notification suite")
set(CPACK_PACKAGE_DESCRIPTION
  "Monitors disks, files, processes, services, logs, hosts, mail, SNMP traps and devices, and\n walks a call-out chain with calendars and escalation until someone confirms.")
# Absolute destinations (the unit, the polkit rule) stay inside the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# passwd: the account made by postinst; qt6-qpa-plugins: the windows'
# platforms (offscreen among them); acl: the viewer manager's folder script.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, qt6-qpa-plugins, acl")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, init-system-helpers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/postinst ${CMAKE_BINARY_DIR}/packaging/prerm ${CMAKE_BINARY_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
