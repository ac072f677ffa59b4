# What a Windows user downloads: `cmake --build --preset windows --target package` makes
# build-win/Pirax-<version>-win64.zip, one folder holding both drivers, the recorder (and its
# console build pirax-host.com, which a prompt finds first for "pirax-host"), a commented
# Pirax.Ini with every key at its default and a README.txt, the programs stripped. The settings
# file is configured on every platform, so that the settings tests read what ships.
set(PIRAX_PACKAGE_INI ${CMAKE_BINARY_DIR}/packaging/Pirax.Ini)
set(PIRAX_PACKAGE_README ${CMAKE_BINARY_DIR}/packaging/README.txt)
# Windows text files: CR LF.
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/Pirax.Ini ${PIRAX_PACKAGE_INI}
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt.in ${PIRAX_PACKAGE_README}
  @ONLY NEWLINE_STYLE CRLF)

if(NOT WIN32)
  if(TARGET Pirax)
    include(${CMAKE_CURRENT_LIST_DIR}/PackageLinux.cmake)
  endif()
  return()
endif()
install(TARGETS Pirax Pirax_1 pirax-host pirax-host-console RUNTIME DESTINATION .)
install(FILES ${PIRAX_PACKAGE_INI} ${PIRAX_PACKAGE_README} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Pirax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Pirax-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Acquisition driver for the AD7712 converter board")
set(CPACK_STRIP_FILES ON)
# Unpacked, it is one folder of that name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
