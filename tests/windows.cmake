# What only the Windows build tests, run as Windows programs under Wine (cmake/Wine.cmake); every
# other test comes from the areas' files that the Linux build includes too.
if(PIRAX_WINE)
  # The prefix, the Xvfb and the wineserver before the first test that needs them (tests that
  # link COM9 into the prefix need it made), and their end after the last one.
  add_test(NAME wine_start COMMAND ${PIRAX_WINE_RUN} --start)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS "unit;integration")
  add_test(NAME wine_stop COMMAND ${PIRAX_WINE_RUN} --stop)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;integration")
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
