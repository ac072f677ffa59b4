pirax_gtest(acquisition_launch_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_launch.cpp
  LIBS pirax_acquisition)
