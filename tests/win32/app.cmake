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

# pirax_wine_dpi_tests(<stem> <target>): the GoogleTest program <target> run as <stem>96 in the
# prefix of every test and as <stem>144 in the prefix of its own at 144 DPI; PIRAX_EXPECT_DPI
# names the run's DPI.
function(pirax_wine_dpi_tests stem target)
  foreach(dpi IN ITEMS 96 144)
    if(dpi EQUAL 96)
      set(runner ${PIRAX_WINE_RUN})
    else()
      set(runner ${PIRAX_WINE144_RUN})
    endif()
    pirax_wine_test(${stem}${dpi} COMMAND ${runner} $<TARGET_FILE:${target}> LABEL gui)
    set_property(TEST ${stem}${dpi} PROPERTY ENVIRONMENT PIRAX_EXPECT_DPI=${dpi})
  endforeach()
  set_property(TEST ${stem}144 APPEND PROPERTY FIXTURES_REQUIRED wine144)
endfunction()

# The window at 96 and at 144 DPI.
pirax_gtest_program(app_win32_dpi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_dpi.cpp
  LIBS pirax_app_win32 pirax_app_resources)
pirax_wine_dpi_tests(Win32Dpi app_win32_dpi_tests)

# The window from the keyboard, its labels' widths and the combo box's height, at 96 and 144 DPI.
pirax_gtest_program(app_win32_keyboard_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_keyboard.cpp
  LIBS pirax_app_win32 pirax_app_resources)
pirax_wine_dpi_tests(Win32Keyboard app_win32_keyboard_tests)

# The whole driver as a Windows user has it: every probe answered while a stop waits, and the
# ZIP's Pirax.Ini starting the recorder (the fixed names and Wine's COM9, as the system tests).
pirax_gtest(system_win32_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_win32.cpp
  LIBS pirax_device pirax_exchange
  LOCK Qdxmem Qdxmem1 wine_com9)
add_dependencies(system_win32_tests Pirax Pirax_1 pirax-host pirax_native_tools)
