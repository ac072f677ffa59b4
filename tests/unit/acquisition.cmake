pirax_gtest(acquisition_filters_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_filters.cpp
  LIBS pirax_acquisition)
pirax_gtest(acquisition_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_pacing.cpp
          ${CMAKE_CURRENT_LIST_DIR}/acquisition_slots.cpp
          ${CMAKE_CURRENT_LIST_DIR}/acquisition_counters.cpp
  LIBS pirax_acquisition)
pirax_gtest(acquisition_thread_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_thread.cpp
  LIBS pirax_platform)
pirax_gtest(acquisition_loop_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_loop.cpp
          ${CMAKE_CURRENT_LIST_DIR}/acquisition_reconnect.cpp
          ${CMAKE_CURRENT_LIST_DIR}/acquisition_outage.cpp
          ${CMAKE_CURRENT_LIST_DIR}/acquisition_faster.cpp
  LIBS pirax_acquisition)
pirax_gtest(acquisition_windows_timer_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_windows_timer.cpp
  LIBS pirax_acquisition pirax_boardsim_core)
