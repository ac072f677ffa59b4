# pirax-boardsim's command line as a program: the line that names a bad option, the usage, the
# exit codes.
if(TARGET pirax-boardsim)
  add_test(NAME tools_boardsim_cli
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tools_boardsim_cli.sh $<TARGET_FILE:pirax-boardsim>)
  set_tests_properties(tools_boardsim_cli PROPERTIES LABELS integration)
endif()

# pirax-host --help in the terms of the system it runs on (both backends).
pirax_gtest(tools_host_help_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host_help.cpp
  LIBS pirax_platform)
add_dependencies(tools_host_help_tests pirax-host)

# pirax-host as a program: record's status line on a terminal or a pipe, the view command
# offscreen, the recorder the driver starts, a recording without values, the plot's shading;
# blocks under names of each test's own. The plots are read back with Qt; the Windows host's have
# tests/win32/tools_plot_win32.cpp.
if(NOT TARGET pirax_host_view OR NOT TARGET Qt6::Gui)
  return()
endif()
pirax_gtest(tools_host_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host.cpp
  LIBS pirax_host_core Qt6::Gui)
add_dependencies(tools_host_tests pirax-host)
# How pirax-host ends: a closed pipe, a full disk (a small tmpfs in a mount namespace of its own,
# skipped where it cannot mount), a kill, the driver gone, files it cannot write; its command
# line and plot as a user meets them.
pirax_gtest(tools_host_ends_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host_ends.cpp
  LIBS pirax_exchange)
add_dependencies(tools_host_ends_tests pirax-host)

# pirax-host against the real driver on the simulated board: what a recording keeps, marks and
# says, and the mode byte as a mailbox. Pirax uses instance 0's block under names of the test's
# own.
if(PIRAX_GUI)
  pirax_gtest(tools_record_tests LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_record.cpp
    LIBS pirax_exchange)
  add_dependencies(tools_record_tests Pirax Pirax_1 pirax-host pirax-boardsim)
endif()
