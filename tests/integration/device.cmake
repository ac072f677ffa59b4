# The link on a real line, on both backends: pirax-boardsim's pseudo-terminal as COM9, a board per
# test (on Windows the Linux simulator through a COM link of Wine's prefix: a port of the pool
# per test). What only POSIX has: device_board_posix.cpp.
set(device_port)
if(WIN32)
  set(device_port RESOURCE_GROUPS com:1)
endif()
pirax_gtest(device_integration_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_board.cpp
  POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_board_posix.cpp
  LIBS pirax_device
  ${device_port})
if(WIN32)
  add_dependencies(device_integration_tests pirax_native_tools)
else()
  add_dependencies(device_integration_tests pirax-boardsim)
endif()
