# The simulated board's protocol and command line, in virtual time with no pseudo-terminal. The
# driver's own scaling (pirax_device) checks the codes the board sends.
if(NOT TARGET pirax_boardsim_core)
  return()
endif()
pirax_gtest(tools_boardsim_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_board.cpp ${CMAKE_CURRENT_LIST_DIR}/tools_options.cpp
  LIBS pirax_boardsim_core pirax_device)
