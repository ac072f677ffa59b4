# The Windows host's own parts: its PNG files, the view window's place, the view window with
# its real taking loop, and pirax-host.exe as the driver and a console start it.
pirax_gtest(tools_host_win32_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_png_win32.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tools_place_win32.cpp
  LIBS pirax_host_view)

# pirax-host.exe's and pirax-host.com's resources: the driver's manifest and icon, their own
# version record.
pirax_gtest(tools_host_resources_win32_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host_resources_win32.cpp
  LIBS pirax_platform version)
add_dependencies(tools_host_resources_win32_tests Pirax pirax-host pirax-host-console)

# pirax-host.exe started with no console and no output files: its error in a message box.
pirax_gtest(tools_host_error_box_win32_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host_error_box_win32.cpp
  LIBS pirax_platform)
add_dependencies(tools_host_error_box_win32_tests pirax-host)

# The view window in this process, with the real taking loop (pirax_host_view): the view cases
# both toolkits share (gui/tools_view.cpp) on the Win32 driver, and the Win32 window's own.
pirax_gtest(tools_view_win32_tests LABEL gui
  SOURCES ${CMAKE_SOURCE_DIR}/tests/gui/tools_view.cpp
          ${CMAKE_CURRENT_LIST_DIR}/view_driver_win32.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tools_view_win32.cpp
  LIBS pirax_host_view)
target_include_directories(tools_view_win32_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/gui)
add_dependencies(tools_view_win32_tests pirax-named-peer)

# pirax-host.exe's PNGs, read back; pirax-host.exe started as the driver and a console start it
# (the latter on instance 0's block, under names of the test's own).
pirax_test_program(pirax-console-probe SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_probe.cpp)
pirax_gtest(tools_plot_win32_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_plot_win32.cpp
  LIBS pirax_host_core windowscodecs ole32)
add_dependencies(tools_plot_win32_tests pirax-host)
pirax_gtest(tools_host_start_win32_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host_start_win32.cpp
  LIBS pirax_host_core windowscodecs ole32)
add_dependencies(tools_host_start_win32_tests pirax-host pirax-host-console pirax-console-probe)

# The Windows view's cost (bench/view_win32.sh); built with the tests so that it keeps building,
# run once briefly here (nothing is timed).
pirax_test_program(pirax-view-bench-win32 SOURCES ${CMAKE_SOURCE_DIR}/bench/view_bench_win32.cpp
  LIBS pirax_host_view)
pirax_wine_test(bench_view_win32_once COMMAND ${PIRAX_WINE_RUN}
  $<TARGET_FILE:pirax-view-bench-win32> 250 1 0.5 LABEL bench)

# The pictures of the driver's window and the view in docs/ (taken by hand on a test prefix).
pirax_test_program(pirax-screenshot-win32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/screenshot_win32.cpp)

# The view window's scaling at 96 and 144 DPI, as a per-monitor aware program with the programs'
# icon (the manifest and icon of the driver, as pirax-host.exe has them).
pirax_gtest_program(tools_view_dpi_win32_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_view_dpi_win32.cpp
  LIBS pirax_host_view pirax_app_resources)
pirax_wine_dpi_tests(Win32ViewDpi tools_view_dpi_win32_tests)
