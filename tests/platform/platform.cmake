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
pirax_test_program(pirax-named-peer SOURCES ${ptests}/named_peer.cpp LIBS pirax_exchange)
set(named_sources ${ptests}/named_contract.cpp ${ptests}/named_race.cpp
  ${ptests}/peer_${pirax_backend}.cpp)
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
pirax_test_program(pirax-tick-step SOURCES ${ptests}/tick_step.cpp LIBS pirax_platform)

# The serial backend on a real line: pirax-boardsim's pseudo-terminal as COM9 (on Windows the
# Linux simulator through Wine's COM9 link). One suite per simulator set-up; on Windows they
# share the one link, hence the lock.
pirax_gtest_program(serial_contract_tests
  SOURCES ${ptests}/serial_contract.cpp ${ptests}/backend_${pirax_backend}.cpp
  LIBS pirax_device)
if(WIN32)
  add_dependencies(serial_contract_tests pirax_native_tools)
  set(boardsim ${PIRAX_NATIVE_BOARDSIM})
  set(com9 ${PIRAX_WINE_DIR}/prefix/dosdevices/com9)
  set(runner ${PIRAX_WINE_RUN})
else()
  add_dependencies(serial_contract_tests pirax-boardsim)
  set(boardsim $<TARGET_FILE:pirax-boardsim>)
  set(com9 -)
  set(runner)
endif()
foreach(suite IN ITEMS "SerialLine|--version;TestBoard 2.5" "SerialVersion|--version;TestBoard 2.5"
        "SerialSilent|--silent"
        "SerialBoard|--rate;50;--signal;dc:123.4" "SerialHangup|--rate;50;--hangup-after;1")
  string(REPLACE "|" ";" parts "${suite}")
  list(POP_FRONT parts name)
  set(cmd bash ${ptests}/with_boardsim.sh ${boardsim} ${com9} ${parts} --
      ${runner} $<TARGET_FILE:serial_contract_tests> --gtest_filter=${name}.*)
  if(WIN32)
    pirax_wine_test(serial_${name} COMMAND ${cmd} LOCK wine_com9)
  else()
    add_test(NAME serial_${name} COMMAND ${cmd})
    set_tests_properties(serial_${name} PROPERTIES LABELS integration TIMEOUT 180)
  endif()
endforeach()
