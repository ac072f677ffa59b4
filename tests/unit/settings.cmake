pirax_gtest(settings_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_profile.cpp ${CMAKE_CURRENT_LIST_DIR}/settings_ini.cpp
          ${CMAKE_CURRENT_LIST_DIR}/settings_shipped.cpp
  LIBS pirax_settings)
