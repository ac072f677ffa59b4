# The platform layer's own tests: one contract suite where both backends promise the same, and a
# file per backend where they differ (*_posix.cpp, *_win32.cpp).
if(WIN32)
  set(pirax_backend win32)
else()
  set(pirax_backend posix)
endif()
set(ptests ${CMAKE_CURRENT_LIST_DIR})

pirax_gtest(platform_unit_tests LABEL unit
  SOURCES ${ptests}/serial_names_${pirax_backend}.cpp
  LIBS pirax_platform)
