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
# The set-up's failures on pirax-boardsim's board in virtual time: no reading of a converter set
# up wrongly, a failed try with reconnection, a quiet board taken back after a power cut.
pirax_gtest(acquisition_setup_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_setup.cpp
  LIBS pirax_acquisition pirax_boardsim_core)
# A refused real-time priority is said in the log (POSIX: SCHED_FIFO without CAP_SYS_NICE).
if(NOT WIN32)
  pirax_gtest(acquisition_priority_tests LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/acquisition_priority_posix.cpp
    LIBS pirax_acquisition)
endif()
