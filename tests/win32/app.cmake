# The Win32 window under Wine: its controls read back through the Win32 API, the log sink, the
# version record of the programs beside it.
pirax_gtest(app_win32_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_log.cpp
  LIBS pirax_app_win32 version)
add_dependencies(app_win32_tests Pirax Pirax_1)
