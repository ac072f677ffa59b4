# pirax-host's view window on Qt's offscreen platform, with the real taking loop, against blocks
# the test fills under names of its own.
if(NOT TARGET pirax_host_view)
  return()
endif()
pirax_gtest(tools_view_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_view.cpp
  LIBS pirax_host_view)
