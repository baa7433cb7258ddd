# The Windows installer: `cmake --build <build> --target korvane_installer`
# makes Korvane-<version>-setup.exe in the build folder with makensis (Debian's
# nsis). The version is the project's one version.
find_program(KORVANE_MAKENSIS makensis)
if(NOT KORVANE_MAKENSIS)
  return()
endif()
set(korvane_setup ${CMAKE_BINARY_DIR}/Korvane-${PROJECT_VERSION}-setup.exe)
add_custom_command(OUTPUT ${korvane_setup}
  COMMAND ${KORVANE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DBIN=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    -DDOCS=${CMAKE_SOURCE_DIR}/docs -DICON=${CMAKE_BINARY_DIR}/res/win32/korvane_exe.ico
    -DOUTFILE=${korvane_setup} ${CMAKE_SOURCE_DIR}/res/win32/installer.nsi
  DEPENDS ${CMAKE_SOURCE_DIR}/res/win32/installer.nsi korvane korvane-cli korvane-plcsim tarvo
    korvane_module_en korvane_module_kr korvane_xlsodbc
  COMMENT "Making the installer ${korvane_setup}" VERBATIM)
add_custom_target(korvane_installer DEPENDS ${korvane_setup})
