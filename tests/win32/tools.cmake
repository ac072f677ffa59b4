# The Windows host's own parts: its PNG files, the view window's place, the view window with
# its real taking loop, and pirax-host.exe as the driver and a console start it.
pirax_gtest(tools_host_win32_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_png_win32.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tools_place_win32.cpp
  LIBS pirax_host_view)
target_include_directories(tools_host_win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
