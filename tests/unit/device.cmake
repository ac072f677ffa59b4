pirax_gtest(device_unit_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/device_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_initialise.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_conversion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_fake.cpp
  LIBS pirax_device)
