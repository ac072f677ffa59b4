# The Linux package: `cmake --install` puts the programs under <prefix>/bin, their menu entries,
# icon and documents under <prefix>/share; `cmake --build --preset linux --target package` makes
# build/pirax_<version>_<arch>.deb with CPack (its dependencies from dpkg-shlibdeps).
# <prefix>/share/pirax/ marks the programs as installed: they keep their settings in the user's
# folder (settings/SettingsLocation.h), wherever the prefix is.
include(GNUInstallDirs)

set(PIRAX_PACKAGE_MAINTAINER "Pirax developers <pirax@example.org>" CACHE STRING
  "Maintainer field of the Linux package")

install(TARGETS Pirax Pirax_1 pirax-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET pirax-boardsim)
  install(TARGETS pirax-boardsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(pirax_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
install(FILES ${pirax_linux}/pirax.desktop ${pirax_linux}/pirax_1.desktop
  ${pirax_linux}/pirax-host-view.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon: the Windows programs' drawing, one PNG per size of the hicolor theme.
set(pirax_icons)
foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}/pirax.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}
    COMMAND pirax-make-icon --png ${size} ${png}
    DEPENDS pirax-make-icon
    COMMENT "Drawing the ${size} px icon")
  list(APPEND pirax_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(pirax_icons ALL DEPENDS ${pirax_icons})

# The commented settings with every key at its default; the folder marks the install.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/Pirax.Ini
  DESTINATION ${CMAKE_INSTALL_DATADIR}/pirax)

# Documents: the README, docs/ and Debian's own files (copyright, the changelog compressed).
set(pirax_docdir ${CMAKE_INSTALL_DATADIR}/doc/pirax)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${pirax_linux}/README.Debian
  ${pirax_linux}/copyright DESTINATION ${pirax_docdir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${pirax_docdir}/docs)
configure_file(${pirax_linux}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(pirax_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
# gzip -n: no name or time stamp, so the same sources give the same file.
add_custom_command(OUTPUT ${pirax_changelog_gz}
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${pirax_changelog_gz}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(pirax_changelog ALL DEPENDS ${pirax_changelog_gz})
install(FILES ${pirax_changelog_gz} DESTINATION ${pirax_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pirax)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "acquisition driver for the AD7712 converter board")
set(CPACK_PACKAGE_CONTACT ${PIRAX_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PIRAX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The synopsis is the summary above; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Pirax reads a 24-bit AD7712 sigma-delta converter behind its interface board
on a serial port, smooths the values and hands them to a recorder through a
shared memory block. The package holds both drivers (Pirax and Pirax_1, the
second instance), the recorder pirax-host (CSV files, PNG plots, a live view)
and pirax-boardsim, the board simulated on a pseudo-terminal.")
include(CPack)
