# pirax-host as a program: record's status line on a terminal or a pipe, the view command
# offscreen, the recorder the driver starts; blocks under names of each test's own.
if(NOT TARGET pirax_host_view)
  return()
endif()
pirax_gtest(tools_host_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_host.cpp
  LIBS pirax_exchange)
add_dependencies(tools_host_tests pirax-host)
