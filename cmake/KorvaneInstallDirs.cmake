# Where an installed Korvane keeps its parts, relative to the prefix:
#   bin/                      korvane, korvane-plcsim, korvane-cli
#   lib/korvane/              libtarvo.so and the .xls ODBC driver (private)
#   share/korvane/            the language modules
#   share/applications/, share/icons/hicolor/128x128/apps/
# The programs find the private libraries and the modules relative to their
# own folder, so a staged install (DESTDIR) or a moved prefix still works.
include(GNUInstallDirs)

set(KORVANE_INSTALL_PRIVATE_LIBDIR lib/korvane)
set(KORVANE_INSTALL_MODULEDIR ${CMAKE_INSTALL_DATADIR}/korvane)

# The same folders as seen from the installed executables' folder.
file(RELATIVE_PATH KORVANE_PRIVATE_LIBDIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${KORVANE_INSTALL_PRIVATE_LIBDIR})
file(RELATIVE_PATH KORVANE_MODULEDIR_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/korvane)
