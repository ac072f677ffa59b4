# pirax-boardsim's command line as a program: the line that names a bad option, the usage, the
# exit codes.
if(TARGET pirax-boardsim)
  add_test(NAME tools_boardsim_cli
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tools_boardsim_cli.sh $<TARGET_FILE:pirax-boardsim>)
  set_tests_properties(tools_boardsim_cli PROPERTIES LABELS integration)
endif()

# pirax-host as a program: record's status line on a terminal or a pipe, the view command
# offscreen, the recorder the driver starts; blocks under names of each test's own.
if(NOT TARGET pirax_host_view)
  return()
endif()
pirax_gtest(tools_host_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host.cpp
  LIBS pirax_exchange)
add_dependencies(tools_host_tests pirax-host)
