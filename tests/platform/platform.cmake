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
          ${ptests}/profile_contract.cpp
          ${ptests}/backend_${pirax_backend}.cpp
  LIBS pirax_platform)

# The named objects across processes, one suite for both backends.
add_executable(pirax-named-peer ${ptests}/named_peer.cpp)
target_link_libraries(pirax-named-peer PRIVATE pirax_exchange)
set(named_sources ${ptests}/named_contract.cpp ${ptests}/peer_${pirax_backend}.cpp)
set(named_lock)
if(WIN32)
  # The fixed names live in this build's wineserver only.
  list(APPEND named_sources ${ptests}/named_instances_win32.cpp)
  set(named_lock LOCK Qdxmem)
endif()
pirax_gtest(platform_named_tests LABEL integration
  SOURCES ${named_sources}
  LIBS pirax_exchange
  ${named_lock})
add_dependencies(platform_named_tests pirax-named-peer)

# A benchmark program (not a test): the tick's step and Sleep(4) on this backend.
add_executable(pirax-tick-step ${ptests}/tick_step.cpp)
target_link_libraries(pirax-tick-step PRIVATE pirax_platform)
