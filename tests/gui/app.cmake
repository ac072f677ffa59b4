# Main window on Qt's offscreen platform: display texts, controls, log sink, start and stop.
pirax_gtest(app_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_texts.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_log.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_display.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_live.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_locale.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_reconnect.cpp
  LIBS pirax_app_qt pirax_device)
add_dependencies(app_gui_tests pirax-boardsim)

# The memo's font where fontconfig calls every font proportional (a fontconfig of its own).
pirax_gtest(app_font_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_fonts.cpp
  LIBS pirax_app_qt)

# A locale with a decimal comma, the tests' own (from the locales package's sources).
find_program(PIRAX_LOCALEDEF localedef REQUIRED)
set(pirax_locale_dir ${CMAKE_BINARY_DIR}/locale)
add_custom_command(OUTPUT ${pirax_locale_dir}/pl_PL.UTF-8/LC_NUMERIC
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pirax_locale_dir}
  COMMAND ${PIRAX_LOCALEDEF} -i pl_PL -f UTF-8 ${pirax_locale_dir}/pl_PL.UTF-8
  VERBATIM)
add_custom_target(pirax_test_locale DEPENDS ${pirax_locale_dir}/pl_PL.UTF-8/LC_NUMERIC)
add_dependencies(app_gui_tests pirax_test_locale)
target_compile_definitions(app_gui_tests PRIVATE PIRAX_TEST_LOCALE_DIR="${pirax_locale_dir}")

# The whole programs, each started from a folder of its own; their blocks have names of each
# test's own (support/own_names.cpp).
foreach(prog IN ITEMS Pirax Pirax_1)
  pirax_gtest(app_program_tests_${prog} LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_program.cpp
    LIBS pirax_exchange)
  target_compile_definitions(app_program_tests_${prog} PRIVATE PIRAX_TEST_PROGRAM="${prog}"
    PIRAX_TEST_SUITE=Program_${prog})
  add_dependencies(app_program_tests_${prog} ${prog} pirax-boardsim)
endforeach()

# The window's log about its block, with real processes beside it: another user's objects,
# another driver on the block, the block spoiled under the running loop.
pirax_gtest(app_block_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main.cpp ${CMAKE_CURRENT_LIST_DIR}/app_block.cpp
  LIBS pirax_app_qt pirax_device)
add_dependencies(app_block_tests pirax-boardsim)

# The driver's command line (--help, --version, the rest ignored), with both programs and their
# fixed block names.
pirax_gtest(app_command_line_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_command_line.cpp
  LIBS pirax_form
  LOCK Qdxmem Qdxmem1)
add_dependencies(app_command_line_tests Pirax Pirax_1)

# Where the programs find their settings file: beside a copied program, in the user's folder
# for one in an installed prefix (--version tells it; the driver runs with it).
pirax_gtest(app_settings_place_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_settings_place.cpp
  LIBS pirax_form
  LOCK Qdxmem)
add_dependencies(app_settings_place_tests Pirax Pirax_1)

# The memo's bound on its lines.
pirax_gtest(app_memo_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main.cpp ${CMAKE_CURRENT_LIST_DIR}/app_memo_bound.cpp
  LIBS pirax_app_qt)
