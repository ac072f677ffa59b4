# The whole driver with real processes, on both backends: Pirax on pirax-boardsim with pirax-host
# as its host (on Windows Pirax.exe under Wine, on the Linux simulator through Wine's COM9). Each
# case has blocks of its own for both instances (support/own_names.cpp); run.sh uses the fixed
# names of instance 0 and holds their lock; on Windows a case has a COM port of the prefix's pool.
if(NOT TARGET Pirax)
  return()
endif()

set(system_port)
if(WIN32)
  set(system_port RESOURCE_GROUPS com:1)
endif()
pirax_gtest(system_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_run.cpp ${CMAKE_CURRENT_LIST_DIR}/system_replug.cpp
  WIN32_SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_run_win32.cpp
  LIBS pirax_device pirax_exchange
  ${system_port})
add_dependencies(system_tests Pirax Pirax_1 pirax-host)
# The faults of a set-up (pirax-boardsim's --refuse, --no-banner with --power-off).
pirax_gtest(system_setup_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_setup.cpp
  LIBS pirax_device pirax_exchange
  ${system_port})
add_dependencies(system_setup_tests Pirax Pirax_1 pirax-host)
if(WIN32)
  add_dependencies(system_setup_tests pirax_native_tools)
else()
  add_dependencies(system_setup_tests pirax-boardsim)
endif()
if(WIN32)
  add_dependencies(system_tests pirax_native_tools)
  return()
endif()
add_dependencies(system_tests pirax-boardsim)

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
  LIBS pirax_exchange)
add_dependencies(system_guard_tests Pirax Pirax_1 pirax-host pirax-boardsim)
