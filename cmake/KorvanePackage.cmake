# The Debian package (cpack -G DEB, or the `package` target): what
# `cmake --install` places, under /usr (and the monitoring service's example
# configuration in /etc), with maintainer scripts that create the services'
# user and register the .xls ODBC driver with unixODBC on configure, and
# remove the registration on removal.
if(KORVANE_FUZZ)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Upload, export and monitor the data-log queues of a PLC")
# No line may begin with a full stop: Debian reads such a line as a control statement.
set(CPACK_PACKAGE_DESCRIPTION "Korvane connects to one PLC over TCP and works with its data-log queues:
it uploads a whole queue into a list and exports it to CSV, an .xls
workbook or an .xlsx workbook, and monitors a queue live into a CSV log
with automatic reconnection; a monitoring service can also store every
entry in a PostgreSQL table or publish it to an MQTT broker. The package
holds the program, a PLC simulator, a command line for scripts and
services, and an ODBC driver for .xls workbooks.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The registration that a plain `cmake --install` runs is the maintainer
# scripts' business in a package: only the default component goes in.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Korvane;Unspecified;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The project has no mail domain of its own yet: the reserved .invalid domain
# says so plainly, and lintian accepts it (a host of one label, such as
# localhost, it does not).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane developers <maintainers@korvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not found by dpkg-shlibdeps: odbcinst and adduser run in the maintainer
# scripts, the Qt platform plugins are loaded at run time, and the Korean
# texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "odbcinst, adduser, qt6-qpa-plugins, fonts-noto-cjk")
# Qt's own dialogs and buttons in Korean (English without it); the completion
# scripts it installs work only with bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, bash-completion")

set(KORVANE_ODBC_DRIVER_NAME "Korvane Excel Workbook Driver (*.xls)")
set(KORVANE_ODBC_DRIVER_PATH
  "${CPACK_PACKAGING_INSTALL_PREFIX}/${KORVANE_INSTALL_PRIVATE_LIBDIR}/libkorvane_xlsodbc.so")
set(scripts)
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND scripts ${CMAKE_BINARY_DIR}/debian/${script})
endforeach()
# The monitoring service's example configuration is the administrator's once
# installed (see cmake/KorvaneDistFiles.cmake).
file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/korvane/monitor/example.conf.sample\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${scripts} ${CMAKE_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
