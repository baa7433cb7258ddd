# What an installation carries besides the programs and their modules:
#   share/man/man1/*.1.gz                   manual pages, made from the programs' own --help
#                                           (res/linux/man/help-to-man.py) and a small extra
#                                           file per program for what --help does not say
#   share/bash-completion/completions/      completion that reads --help when it runs
#   share/metainfo/                         AppStream metadata for software centres
#   share/doc/korvane/                      copyright, changelog.gz, the user guide, the plant and
#                                           protocol documents it links, and its screenshots
# The release's version and date come from the Debian changelog, whose newest
# entry must name the project's version.
if(KORVANE_FUZZ)
  return()
endif()

set(KORVANE_CHANGELOG ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
file(STRINGS ${KORVANE_CHANGELOG} changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^korvane \\(([^)]+)\\)")
  message(FATAL_ERROR "${KORVANE_CHANGELOG}: the first line is no Debian changelog entry: ${changelog_head}")
endif()
set(KORVANE_RELEASE_VERSION ${CMAKE_MATCH_1})
if(NOT KORVANE_RELEASE_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${KORVANE_CHANGELOG}: the newest entry is ${KORVANE_RELEASE_VERSION}, the project's "
    "version ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} at the top")
endif()
set(KORVANE_RELEASE_DATE "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    if(month LESS 10)
      set(month 0${month})
    endif()
    if(day LESS 10)
      set(day 0${day})
    endif()
    set(KORVANE_RELEASE_DATE ${year}-${month}-${day})
    break()
  endif()
endforeach()
if(NOT KORVANE_RELEASE_DATE)
  message(FATAL_ERROR "${KORVANE_CHANGELOG}: the newest entry has no ' -- NAME <MAIL>  DATE' line")
endif()

set(KORVANE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/korvane)
set(dist ${CMAKE_BINARY_DIR}/dist)

# copyright and the changelog, compressed as Debian wants it: the most, with
# no name or time stamp in the header, so the same text gives the same bytes.
find_program(KORVANE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${dist}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${dist}
  COMMAND ${KORVANE_GZIP} -9 -n -c ${KORVANE_CHANGELOG} > ${dist}/changelog.gz
  DEPENDS ${KORVANE_CHANGELOG}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(korvane_changelog ALL DEPENDS ${dist}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${dist}/changelog.gz DESTINATION ${KORVANE_DOCDIR})
# The user guide and the two documents it links, beside it as in the source tree.
install(FILES ${CMAKE_SOURCE_DIR}/docs/user-guide.md ${CMAKE_SOURCE_DIR}/docs/plant.md
  ${CMAKE_SOURCE_DIR}/docs/protocol.md DESTINATION ${KORVANE_DOCDIR})
# What lintian is told to accept, each with the reason beside it.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME korvane)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/screenshots DESTINATION ${KORVANE_DOCDIR} FILES_MATCHING PATTERN "*.png")

# The manual pages. Each is remade when its program or its extra file changes.
# Not in sanitizer builds, which are never packaged: a ThreadSanitizer program
# needs a fixed memory layout even to print its help.
set(man_programs)
foreach(program korvane korvane-cli korvane-plcsim)
  if(TARGET ${program} AND KORVANE_SANITIZE STREQUAL "")
    list(APPEND man_programs ${program})
  endif()
endforeach()
if(man_programs)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(generator ${CMAKE_SOURCE_DIR}/res/linux/man/help-to-man.py)
  set(pages)
  foreach(program IN LISTS man_programs)
    set(extra ${CMAKE_SOURCE_DIR}/res/linux/man/${program}.extra)
    set(page ${dist}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND Python3::Interpreter ${generator} --program $<TARGET_FILE:${program}> --extra ${extra}
        --version ${PROJECT_VERSION} --date ${KORVANE_RELEASE_DATE} --output ${page}
      DEPENDS ${program} ${generator} ${extra}
      COMMENT "Making the manual page of ${program}"
      VERBATIM)
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(korvane_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Completion: one script for the three programs, under each one's name, as
# bash-completion loads it on the first Tab after that name.
foreach(program korvane korvane-cli korvane-plcsim)
  install(FILES ${CMAKE_SOURCE_DIR}/res/linux/completion/korvane.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

# AppStream. The project has no published web address yet: the screenshots'
# address is a placeholder under the reserved .invalid domain (the same as the
# maintainer's) until one exists, and the licence is the placeholder that
# cmake/debian/copyright states.
set(KORVANE_APPSTREAM_ID invalid.korvane.korvane)
set(KORVANE_SPDX_LICENSE MIT)
set(KORVANE_SCREENSHOT_URL "https://korvane.invalid/screenshots" CACHE STRING
  "Where software centres fetch the screenshots of docs/screenshots/ (no trailing slash)")
configure_file(${CMAKE_SOURCE_DIR}/res/linux/korvane.metainfo.xml.in
  ${dist}/${KORVANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${dist}/${KORVANE_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The monitoring service: a systemd template unit that runs the installed
# korvane-cli, and an example of its configuration where the configurations
# go. Placed at install time, when the prefix is known (a package's /usr, or a
# plain install's own): the unit in PREFIX/lib/systemd/system, the example in
# /etc/korvane/monitor for the /usr prefix, else PREFIX/etc/korvane/monitor.
# Nothing enables the unit: `systemctl enable korvane-monitor@NAME` does.
set(KORVANE_MONITOR_UNIT ${CMAKE_SOURCE_DIR}/res/linux/systemd/korvane-monitor@.service.in)
set(KORVANE_MONITOR_EXAMPLE ${CMAKE_SOURCE_DIR}/res/linux/systemd/example.conf.sample)
install(CODE "
  set(KORVANE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${KORVANE_MONITOR_UNIT}\" \"${dist}/systemd/korvane-monitor@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
    FILES \"${dist}/systemd/korvane-monitor@.service\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(etc /etc)
  else()
    set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL DESTINATION \"\${etc}/korvane/monitor\" TYPE FILE FILES \"${KORVANE_MONITOR_EXAMPLE}\")
")
