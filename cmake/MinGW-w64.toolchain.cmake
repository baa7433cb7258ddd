# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix
# threads variant, so std::thread and std::mutex work). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A program copied to a Windows machine without MinGW must start: libgcc,
# libstdc++ and winpthread are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Windows 7 and later: the Winsock and file calls we use exist there.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# localtime_r, gmtime_r and the like, as MinGW-w64 offers them.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

# Every program gets the UTF-8 manifest (cmake/windows/utf8.rc): names and
# arguments are UTF-8 inside, as on Linux. Added by KorvaneOptions.cmake.
set(KORVANE_WINDOWS_MANIFEST_RC ${CMAKE_CURRENT_LIST_DIR}/windows/utf8.rc)

# ctest runs the tests (and their discovery) through Wine.
find_program(KORVANE_WINE NAMES wine64 wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE})

# Libraries and headers scripts/build-windows prepares (built from Debian's
# source packages, or headers-only libraries linked in) live here.
if(KORVANE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KORVANE_WINDOWS_DEPS})
  # pkg-config sees the libraries built for Windows, never the machine's own.
  set(ENV{PKG_CONFIG_LIBDIR} ${KORVANE_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(Boost_INCLUDE_DIR ${KORVANE_WINDOWS_DEPS}/include CACHE PATH "")
  set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "")
endif()
