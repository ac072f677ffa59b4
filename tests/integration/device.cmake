# The link on pirax-boardsim's pseudo-terminal (Linux).
if(WIN32)
  return()
endif()
pirax_gtest(device_integration_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_board.cpp
  LIBS pirax_device)
# The tests start the simulated board from PIRAX_BIN.
add_dependencies(device_integration_tests pirax-boardsim)
