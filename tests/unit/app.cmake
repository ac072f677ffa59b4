# The form's control table and its logic without a toolkit.
pirax_gtest(app_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_design.cpp
  LIBS pirax_form)
