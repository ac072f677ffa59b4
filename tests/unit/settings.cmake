pirax_gtest(settings_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_profile.cpp ${CMAKE_CURRENT_LIST_DIR}/settings_ini.cpp
          ${CMAKE_CURRENT_LIST_DIR}/settings_shipped.cpp
  LIBS pirax_settings)

# Where the settings file lives (beside the program, or the user's folder when installed) and
# Save INI.
pirax_gtest(settings_location_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_location.cpp
  POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_location_posix.cpp
  LIBS pirax_settings)

# A settings file past the reader's bound, on both backends (they differ there).
pirax_gtest(settings_bound_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_bound.cpp
  LIBS pirax_settings)

# The POSIX reader against what is no settings file (devices, FIFOs, huge files), each read in a
# child process that is ended when it waits or grows too long.
if(NOT WIN32)
  pirax_gtest(settings_files_tests LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_files_posix.cpp
    LIBS pirax_platform)
endif()
