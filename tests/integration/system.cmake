# The whole driver with real processes: Pirax on pirax-boardsim with pirax-host as its host.
# Pirax uses the fixed names of instance 0: the tests hold that lock.
if(NOT PIRAX_GUI)
  return()
endif()

pirax_gtest(system_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_run.cpp
  LIBS pirax_device pirax_exchange
  LOCK Qdxmem)
add_dependencies(system_tests Pirax pirax-host pirax-boardsim)
