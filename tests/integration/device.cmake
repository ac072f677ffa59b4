# The link on a real line, on both backends: pirax-boardsim's pseudo-terminal as COM9, a board per
# test (on Windows the Linux simulator through Wine's COM9 link: one board at a time, hence the
# lock). What only POSIX has: device_board_posix.cpp.
set(device_lock)
if(WIN32)
  set(device_lock LOCK wine_com9)
endif()
pirax_gtest(device_integration_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_board.cpp
  POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_board_posix.cpp
  LIBS pirax_device
  ${device_lock})
if(WIN32)
  add_dependencies(device_integration_tests pirax_native_tools)
else()
  add_dependencies(device_integration_tests pirax-boardsim)
endif()
