# What `cmake --install` puts in place, and the Debian package CPack builds from it.
# Only the program, its manual page and the README are installed: the tests, make_sample and the
# libraries behind them have no install rules.
include(GNUInstallDirs)

install(TARGETS romcarve RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/man/romcarve.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME romcarve)
set(CPACK_PACKAGE_VENDOR "ROMCARVE developers")
set(CPACK_PACKAGE_CONTACT "ROMCARVE developers <dev@romcarve.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "write the firmware image inside a CD writer updater out to a file")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary above this as the first line of the package description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "romcarve takes a CD writer's firmware updater, an executable with the drive's firmware image
inside it, and writes the embedded image out byte for byte, so that it can be flashed or examined
with other tools. It knows generic Lite-On images, six specific types and BENQ-style chains of
32 KiB groups, and can list what it would write, with SHA-256, without writing anything.")
# The dependencies (libc6, libstdc++6, libssl3 and so on) come from dpkg-shlibdeps, which needs
# the dpkg-dev package at packaging time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
