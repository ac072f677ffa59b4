# The form's control table, and its logic on the fake control set.
pirax_gtest(app_unit_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_design.cpp ${CMAKE_CURRENT_LIST_DIR}/app_form.cpp
  LIBS pirax_form)
# Save INI on the form: the running settings written where there is no file yet.
pirax_gtest(app_save_ini_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_save_ini.cpp
  LIBS pirax_form)
