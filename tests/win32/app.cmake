# The Win32 window under Wine: its controls read back through the Win32 API, the log sink, the
# version record of the programs beside it.
pirax_gtest(app_win32_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_log.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_resources.cpp
  LIBS pirax_app_win32 pirax_app_resources version)
add_dependencies(app_win32_tests Pirax Pirax_1)

# The memo's bound on its lines.
pirax_gtest(app_win32_memo_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp ${CMAKE_CURRENT_LIST_DIR}/app_win32_memo.cpp
  LIBS pirax_app_win32 pirax_app_resources)

# The window at 96 DPI (the prefix of every test) and at 144 DPI (a prefix of its own).
pirax_gtest_program(app_win32_dpi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_dpi.cpp
  LIBS pirax_app_win32 pirax_app_resources)
foreach(dpi IN ITEMS 96 144)
  if(dpi EQUAL 96)
    set(runner ${PIRAX_WINE_RUN})
  else()
    set(runner ${PIRAX_WINE144_RUN})
  endif()
  pirax_wine_test(Win32Dpi${dpi} COMMAND ${runner} $<TARGET_FILE:app_win32_dpi_tests> LABEL gui)
  set_property(TEST Win32Dpi${dpi} PROPERTY ENVIRONMENT PIRAX_EXPECT_DPI=${dpi})
endforeach()
set_property(TEST Win32Dpi144 APPEND PROPERTY FIXTURES_REQUIRED wine144)

# The window from the keyboard, its labels' widths and the combo box's height, at 96 and 144 DPI.
pirax_gtest_program(app_win32_keyboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_keyboard.cpp
  LIBS pirax_app_win32 pirax_app_resources)
foreach(dpi IN ITEMS 96 144)
  if(dpi EQUAL 96)
    set(runner ${PIRAX_WINE_RUN})
  else()
    set(runner ${PIRAX_WINE144_RUN})
  endif()
  pirax_wine_test(Win32Keyboard${dpi} COMMAND ${runner} $<TARGET_FILE:app_win32_keyboard_tests>
    LABEL gui)
endforeach()
set_property(TEST Win32Keyboard144 APPEND PROPERTY FIXTURES_REQUIRED wine144)

# The whole driver as a Windows user has it: every probe answered while a stop waits, and the
# ZIP's Pirax.Ini starting the recorder (the fixed names and Wine's COM9, as the system tests).
pirax_gtest(system_win32_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_win32.cpp
  LIBS pirax_device pirax_exchange
  LOCK Qdxmem Qdxmem1 wine_com9)
add_dependencies(system_win32_tests Pirax Pirax_1 pirax-host pirax_native_tools)
