# What only the Windows build tests, run as Windows programs under Wine (cmake/Wine.cmake); every
# other test comes from the areas' files that the Linux build includes too.
if(PIRAX_WINE)
  # The prefix, the Xvfb and the wineserver before the first test that needs them (tests that
  # link COM9 into the prefix need it made), and their end after the last one.
  add_test(NAME wine_start COMMAND ${PIRAX_WINE_RUN} --start)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS "unit;integration")
  add_test(NAME wine_stop COMMAND ${PIRAX_WINE_RUN} --stop)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;integration")
  # The prefix at 144 DPI, for the window's scaling.
  add_test(NAME wine144_start COMMAND ${PIRAX_WINE144_RUN} --start)
  set_tests_properties(wine144_start PROPERTIES FIXTURES_SETUP wine144 LABELS gui)
  add_test(NAME wine144_stop COMMAND ${PIRAX_WINE144_RUN} --stop)
  set_tests_properties(wine144_stop PROPERTIES FIXTURES_CLEANUP wine144 LABELS gui)
endif()

# The host start through the shell, with a small program to start, and the error box (on the
# harness's display).
pirax_test_program(pirax-start-probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/start_probe.cpp)
pirax_gtest(platform_host_start_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform/host_start_win32.cpp
          ${CMAKE_CURRENT_LIST_DIR}/platform/message_box_win32.cpp
  LIBS pirax_acquisition)
add_dependencies(platform_host_start_tests pirax-start-probe)

# The Win32 window.
include(${CMAKE_CURRENT_LIST_DIR}/win32/app.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/win32/tools.cmake)

# The package a Windows user downloads (CPack, ZIP): its contents.
add_test(NAME WinPackage.ZipHoldsTheProgramsAndTheirFiles
  COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR}
          -DOBJDUMP=${CMAKE_OBJDUMP} -DVERSION=${PROJECT_VERSION}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/package/check_zip.cmake)
set_tests_properties(WinPackage.ZipHoldsTheProgramsAndTheirFiles PROPERTIES
  LABELS integration TIMEOUT 300)
