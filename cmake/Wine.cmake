# Cross-built Windows programs run under Wine, in a prefix of this build folder (made once, on
# first use), with the wineserver and a private Xvfb display that cmake/wine-run.sh starts and
# the test "wine_stop" ends.
#   PIRAX_WINE_RUN             the emulator: one program, `${PIRAX_WINE_RUN} prog.exe args...`
#   PIRAX_WINE144_RUN          the same in a prefix of its own at 144 DPI (fixture "wine144")
#   pirax_wine_test(<name> COMMAND <exe-target-or-file> [args...] [LABEL <label>] [LOCK <res>])
#                              a test that runs a Windows program (not a GoogleTest one)
#   pirax_add_googletest()     GoogleTest from Debian's sources, built with this toolchain
set(PIRAX_WINE ON)
set(PIRAX_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
set(PIRAX_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
file(CONFIGURE OUTPUT ${PIRAX_WINE_RUN} CONTENT
"#!/bin/sh
PIRAX_WINE_DIR='${PIRAX_WINE_DIR}' PIRAX_WINE_CAPTURE=1 exec '${CMAKE_SOURCE_DIR}/cmake/wine-run.sh' \"$@\"
" @ONLY)
file(CHMOD ${PIRAX_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PIRAX_WINE_RUN})
# The same in a prefix of its own whose screen has 144 DPI (tests of the window's scaling; the
# fixture "wine144" makes it ready and ends it).
set(PIRAX_WINE144_RUN ${CMAKE_BINARY_DIR}/wine-run-144dpi)
file(CONFIGURE OUTPUT ${PIRAX_WINE144_RUN} CONTENT
"#!/bin/sh
PIRAX_WINE_DIR='${CMAKE_BINARY_DIR}/wine-144dpi' PIRAX_WINE_DPI=144 PIRAX_WINE_CAPTURE=1 exec '${CMAKE_SOURCE_DIR}/cmake/wine-run.sh' \"$@\"
" @ONLY)
file(CHMOD ${PIRAX_WINE144_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Listing a test program's tests happens when ctest starts, not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

function(pirax_wine_test name)
  cmake_parse_arguments(T "" "LABEL" "COMMAND;LOCK" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL integration)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  # A hang under Wine must fail the run, not stall it.
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" FIXTURES_REQUIRED wine TIMEOUT 180)
  if(T_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCK}")
  endif()
endfunction()

macro(pirax_add_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  # Not our code: it builds with its own flags (our warnings are pirax_warnings').
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endmacro()

# pirax-boardsim for Linux and the icon's painter, built with the host's compiler into
# build-win/native/bin.
include(ExternalProject)
ExternalProject_Add(pirax_native_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/native
  BINARY_DIR ${CMAKE_BINARY_DIR}/native
  CMAKE_ARGS -DPIRAX_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
             -DPIRAX_WERROR=${PIRAX_WERROR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/native/bin/pirax-boardsim
                   ${CMAKE_BINARY_DIR}/native/bin/pirax-make-icon)
set(PIRAX_NATIVE_BOARDSIM ${CMAKE_BINARY_DIR}/native/bin/pirax-boardsim)
set(PIRAX_NATIVE_MAKE_ICON ${CMAKE_BINARY_DIR}/native/bin/pirax-make-icon)
