# The whole driver with real processes: Pirax on pirax-boardsim with pirax-host as its host.
# Pirax uses the fixed names of instance 0, and run.sh starts one: every test here holds that lock.
if(NOT PIRAX_GUI)
  return()
endif()

pirax_gtest(system_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_run.cpp
  LIBS pirax_device pirax_exchange
  LOCK Qdxmem)
add_dependencies(system_tests Pirax pirax-host pirax-boardsim)

# run.sh on bad input and one short good run, with the programs of this build.
add_test(NAME run_sh COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_sh_test.sh)
set_tests_properties(run_sh PROPERTIES
  LABELS integration
  RESOURCE_LOCK Qdxmem
  TIMEOUT 600
  ENVIRONMENT "PIRAX_BUILD_DIR=${CMAKE_BINARY_DIR}")

# What others can do to a run: another user's block, a second driver with its own board on the
# block, a settings file that is no file, the block spoiled under the running driver.
pirax_gtest(system_guard_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_guard.cpp
  LIBS pirax_exchange
  LOCK Qdxmem)
add_dependencies(system_guard_tests Pirax pirax-host pirax-boardsim)
