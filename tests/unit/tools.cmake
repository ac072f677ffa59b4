# The host's toolkit-free trace (flags, held stretches, a live plot's columns); the Windows
# build runs it too, for the view it will draw from it.
pirax_gtest(tools_trace_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_trace.cpp
  LIBS pirax_host_core)
# The pictures' layout and the live view's state, which the Qt and the Win32 windows show.
pirax_gtest(tools_chart_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_chart.cpp
  LIBS pirax_host_core)

# The host's core without a block: reading CSVs back, the first line, what it says of no value;
# the local time with its offset where TZ sets the zone (POSIX).
pirax_gtest(tools_host_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host.cpp
  POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host_posix.cpp
  LIBS pirax_host_core)

# pirax-host's command line, the CSV read back from what is no recording or a cut one, the CSV
# written until the system refuses it, and the mode byte's codes and letters.
pirax_gtest(tools_host_cli_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host_cli.cpp
  LIBS pirax_host_core)

# Where the recorder's default files go for an installed program.
pirax_gtest(tools_output_folder_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_output_folder.cpp
  LIBS pirax_host_core)

# The simulated board's protocol and command line, in virtual time with no pseudo-terminal. The
# driver's own scaling (pirax_device) checks the codes the board sends.
if(NOT TARGET pirax_boardsim_core)
  return()
endif()
pirax_gtest(tools_boardsim_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_board.cpp ${CMAKE_CURRENT_LIST_DIR}/tools_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tools_options_conventions.cpp
  LIBS pirax_boardsim_core pirax_device)
# The board's faults of a set-up (a quiet board, a power failure at a command, a refused
# command) and their options.
pirax_gtest(tools_board_faults_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_board_faults.cpp
  LIBS pirax_boardsim_core)
