# Main window on Qt's offscreen platform: display texts, controls, log sink, start and stop.
pirax_gtest(app_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_texts.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_window.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_log.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_display.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_live.cpp
          ${CMAKE_CURRENT_LIST_DIR}/app_reconnect.cpp
  LIBS pirax_app)
add_dependencies(app_gui_tests pirax-boardsim)

# The whole programs, each started from a folder of its own; they use their fixed block names.
foreach(prog IN ITEMS Pirax Pirax_1)
  if(prog STREQUAL "Pirax")
    set(lock Qdxmem)
  else()
    set(lock Qdxmem1)
  endif()
  pirax_gtest(app_program_tests_${prog} LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_program.cpp
    LIBS pirax_platform
    LOCK ${lock})
  target_compile_definitions(app_program_tests_${prog} PRIVATE PIRAX_TEST_PROGRAM="${prog}"
    PIRAX_TEST_SUITE=Program_${prog})
  add_dependencies(app_program_tests_${prog} ${prog} pirax-boardsim)
endforeach()
