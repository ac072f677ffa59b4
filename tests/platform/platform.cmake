# The platform layer's own tests: one contract suite where both backends promise the same, and a
# file per backend where they differ (*_posix.cpp, *_win32.cpp).
set(ptests ${CMAKE_CURRENT_LIST_DIR})

pirax_gtest(platform_unit_tests LABEL unit
  SOURCES ${ptests}/serial_names_${pirax_backend}.cpp
          ${ptests}/profile_contract.cpp
  LIBS pirax_platform)

# The named objects across processes, one suite for both backends.
pirax_test_program(pirax-named-peer SOURCES ${ptests}/named_peer.cpp LIBS pirax_exchange)
set(named_lock)
if(WIN32)
  # The fixed names live in this build's wineserver only.
  set(named_lock LOCK Qdxmem)
endif()
pirax_gtest(platform_named_tests LABEL integration
  SOURCES ${ptests}/named_contract.cpp ${ptests}/named_race.cpp
  WIN32_SOURCES ${ptests}/named_instances_win32.cpp
  LIBS pirax_exchange
  ${named_lock})
add_dependencies(platform_named_tests pirax-named-peer)

# A benchmark program (not a test): the tick's step and Sleep(4) on this backend.
pirax_test_program(pirax-tick-step SOURCES ${ptests}/tick_step.cpp LIBS pirax_platform)

# POSIX: what another process of the same user can do to the objects (cut them while they are
# made, cut and grow them again, leave them at other sizes), a /dev/shm too small for the block,
# and a remap that the system refuses; the recorder on a broken block.
if(NOT WIN32)
  pirax_gtest(platform_named_faults LABEL integration
    SOURCES ${ptests}/named_faults_posix.cpp
    LIBS pirax_exchange)
  add_dependencies(platform_named_faults pirax-host)
endif()
