pirax_gtest(device_unit_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/device_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_initialise.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_conversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_fake.cpp
  LIBS pirax_device)
# The port's failures as the log tells them, the line errors a port reports (the Windows port
# on kernel calls a test plays), a line that keeps failing lost with reconnection.
pirax_gtest(device_port_fault_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_port_faults.cpp
  POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_port_faults_posix.cpp
  WIN32_SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_port_faults_win32.cpp
  LIBS pirax_acquisition)
