# The Win32 window under Wine: its controls read back through the Win32 API, the log sink, the
# version record of the programs beside it.
pirax_gtest(app_win32_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_log.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_resources.cpp
  LIBS pirax_app_win32 pirax_app_resources version)
target_include_directories(app_win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(app_win32_tests Pirax Pirax_1)

# The window at 96 DPI (the prefix of every test) and at 144 DPI (a prefix of its own).
pirax_gtest_program(app_win32_dpi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_win32_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_win32_dpi.cpp
  LIBS pirax_app_win32 pirax_app_resources)
target_include_directories(app_win32_dpi_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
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

# The whole programs on the simulated board, one simulator set-up per test, recorded by
# pirax-host.exe. They share Wine's COM9 link and the fixed block names of the prefix with
# other tests (the same locks as theirs).
pirax_gtest_program(system_win32_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_win32.cpp
  LIBS pirax_exchange pirax_device)
add_dependencies(system_win32_tests Pirax Pirax_1 pirax-host pirax_native_tools)
foreach(run IN ITEMS
    "HostGetsTheBoardsCodesSmoothedAndCommandsReachTheBoard|--rate;50;--signal;noise:30;--seed;11"
    "TheDriverStartsItsHostThroughTheShell|--rate;50;--signal;dc:12.5"
    "AStopDuringTheInitialisationEndsCleanly|--rate;50"
    "TheWindowAnswersWhileAStopWaitsOnASilentBoard|--silent"
    "PiraxAndPirax1SideBySideWithTheirOwnBlocks|--rate;50;--signal;dc:-7.5")
  string(REPLACE "|" ";" parts "${run}")
  list(POP_FRONT parts name)
  pirax_wine_test(WinSystem.${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform/with_boardsim.sh ${PIRAX_NATIVE_BOARDSIM}
            ${PIRAX_WINE_DIR}/prefix/dosdevices/com9 ${parts}
            -- ${PIRAX_WINE_RUN} $<TARGET_FILE:system_win32_tests> --gtest_filter=WinSystem.${name}
    LOCK wine_com9 Qdxmem Qdxmem1)
endforeach()
