# Tests of the Windows build, run as Windows programs under Wine (cmake/Wine.cmake). Unit tests
# share their sources with the Linux build; the platform contract tests run one suite against
# whichever backend the build has.
if(PIRAX_WINE)
  # Ends the wineserver and the Xvfb after the last test that needed them.
  add_test(NAME wine_stop COMMAND ${PIRAX_WINE_RUN} --stop)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;integration")
endif()

set(unit ${CMAKE_CURRENT_LIST_DIR}/unit)
pirax_gtest(settings_tests LABEL unit
  SOURCES ${unit}/settings_profile.cpp ${unit}/settings_ini.cpp
  LIBS pirax_settings)
pirax_gtest(acquisition_filters_tests LABEL unit
  SOURCES ${unit}/acquisition_filters.cpp
  LIBS pirax_acquisition)
pirax_gtest(acquisition_tests LABEL unit
  SOURCES ${unit}/acquisition_pacing.cpp ${unit}/acquisition_slots.cpp
  LIBS pirax_acquisition)
pirax_gtest(device_unit_tests LABEL unit
  SOURCES ${unit}/device_protocol.cpp ${unit}/device_initialise.cpp
          ${unit}/device_conversion.cpp ${unit}/device_fake.cpp
  LIBS pirax_device)
pirax_gtest(exchange_unit LABEL unit
  SOURCES ${unit}/exchange_ring.cpp
  LIBS pirax_exchange)

include(${CMAKE_CURRENT_LIST_DIR}/integration/exchange_win32.cmake)
