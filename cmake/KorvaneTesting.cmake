# korvane_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                  [LABELS <labels...>] [TIMEOUT <seconds>])
#
# One GoogleTest executable; every TEST becomes its own ctest entry.
# Labels in use:
#   threads   starts threads; also runs in the ThreadSanitizer build
#   external  runs programs that were not built here (isql, python3, ssconvert)
#             that load our libraries; skipped in sanitizer builds
#   gui       needs a QApplication (runs offscreen)
#   slow      takes more than a few seconds
if(WIN32)
  # No MinGW build of GoogleTest in Debian: built here from its source package.
  set(KORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources for a cross build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM) # makes GTest::gtest, GTest::gmock
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

function(korvane_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(KORVANE_FUZZ)
    return()
  endif()
  if(KORVANE_SANITIZE STREQUAL "thread" AND NOT "threads" IN_LIST T_LABELS)
    return()
  endif()
  if(NOT KORVANE_SANITIZE STREQUAL "" AND "external" IN_LIST T_LABELS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock korvane_test_main)
  if(TARGET korvane_test_support)
    target_link_libraries(${T_NAME} PRIVATE korvane_test_support)
  endif()
  # The discovered tests' properties cannot carry lists, so the labels go as
  # one comma-joined label (ctest -L matches it as a regular expression) and
  # the environment holds one variable; the source and build folders are
  # compiled into the test support library.
  set(label_property)
  if(T_LABELS)
    list(JOIN T_LABELS "," joined)
    set(label_property LABELS "${joined}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      ${label_property}
      TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# korvane_add_fuzz_target(<name> SOURCES <files...> LIBS <targets...>)
# Builds bin/fuzz_<name> in fuzz builds only; its seeds are fuzz/<name>/corpus.
function(korvane_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KORVANE_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
