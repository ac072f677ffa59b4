# A host program that cannot be started: the system's reason, in the log (both backends).
pirax_gtest(acquisition_launch_reason_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_launch_reason.cpp
  LIBS pirax_acquisition)

# The thread's start of the host and the loop on pirax-boardsim's pseudo-terminal (Linux).
if(WIN32)
  return()
endif()
pirax_gtest(acquisition_launch_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_launch.cpp
  LIBS pirax_acquisition)
pirax_gtest(acquisition_board_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_board.cpp
  LIBS pirax_acquisition)
add_dependencies(acquisition_board_tests pirax-boardsim)
