# Warnings and sanitizers for every target of the tree.
add_compile_options(-Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wshadow=local>)
else()
  add_compile_options(-Wshadow)
endif()
if(KORVANE_WERROR)
  add_compile_options(-Werror)
endif()

if(KORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(KORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVANE_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Libraries get coverage instrumentation; only fuzz targets link the driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The hardening Debian builds with: checked string and memory calls where the
# compiler can see the sizes (it needs optimisation, so not in Debug or the
# sanitizer builds), and every symbol bound at load time with the relocation
# table read-only afterwards.
if(NOT WIN32 AND NOT KORVANE_FUZZ)
  if(KORVANE_SANITIZE STREQUAL "")
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# Windows programs: the UTF-8 manifest (cmake/windows/utf8.rc), compiled once
# and linked into every executable.
if(WIN32 AND KORVANE_WINDOWS_MANIFEST_RC)
  set(manifest_object ${CMAKE_BINARY_DIR}/utf8-manifest.res.obj)
  get_filename_component(manifest_dir ${KORVANE_WINDOWS_MANIFEST_RC} DIRECTORY)
  execute_process(
    COMMAND ${CMAKE_RC_COMPILER} ${KORVANE_WINDOWS_MANIFEST_RC} -O coff -o ${manifest_object}
    WORKING_DIRECTORY ${manifest_dir}
    RESULT_VARIABLE manifest_failed)
  if(manifest_failed)
    message(FATAL_ERROR "cannot compile ${KORVANE_WINDOWS_MANIFEST_RC}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${KORVANE_WINDOWS_MANIFEST_RC} ${manifest_dir}/utf8.manifest)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${manifest_object}")
endif()
