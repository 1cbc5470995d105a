# What `cmake --install` puts in place, and the Debian package CPack builds from it.
# Only the program (with its archive module), its manual page, the README, the copyright file and the changelog are
# installed: the tests, make_sample and the libraries behind them have no install rules.
include(GNUInstallDirs)

set(ROMCARVE_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)

# The top entry of the changelog must be this version's: a new version needs its entry.
file(READ ${ROMCARVE_DEBIAN_DIR}/changelog ROMCARVE_CHANGELOG_TOP LIMIT 200)
string(REGEX MATCH "^[^\n]*" ROMCARVE_CHANGELOG_TOP "${ROMCARVE_CHANGELOG_TOP}")
if(NOT ROMCARVE_CHANGELOG_TOP MATCHES "^romcarve \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins '${ROMCARVE_CHANGELOG_TOP}', "
    "not with an entry for romcarve ${PROJECT_VERSION}")
endif()

# Debian wants manual pages and changelogs compressed with gzip -9n: best compression, and no
# name or time stamp in the header, so that the same input gives the same bytes.
find_program(ROMCARVE_GZIP gzip REQUIRED)
set(ROMCARVE_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/compressed)
set(ROMCARVE_COMPRESSED)
foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/man/romcarve.1 ${ROMCARVE_DEBIAN_DIR}/changelog)
  cmake_path(GET source FILENAME name)
  set(output ${ROMCARVE_COMPRESSED_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ROMCARVE_COMPRESSED_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${ROMCARVE_COMPRESSED_DIR}/${name}
    COMMAND ${ROMCARVE_GZIP} -9nf ${ROMCARVE_COMPRESSED_DIR}/${name}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND ROMCARVE_COMPRESSED ${output})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${ROMCARVE_COMPRESSED})

install(TARGETS romcarve RUNTIME DESTINATION bin)
if(TARGET romcarve_archive)
  install(TARGETS romcarve_archive LIBRARY DESTINATION ${ROMCARVE_MODULE_DESTINATION})
endif()
install(FILES ${ROMCARVE_COMPRESSED_DIR}/romcarve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${ROMCARVE_DEBIAN_DIR}/copyright
  ${ROMCARVE_COMPRESSED_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's links lead to its guides beside it.
install(FILES
  ${PROJECT_SOURCE_DIR}/doc/guide.md
  ${PROJECT_SOURCE_DIR}/doc/install.md
  ${PROJECT_SOURCE_DIR}/doc/conventions.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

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
# CPack puts the summary above this as the first line of the package description. Lines stay
# within 80 columns, for the terminals that show them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "romcarve takes a CD writer's firmware updater, an executable with the drive's
firmware image inside it, and writes the embedded image out byte for byte, so
that it can be flashed or examined with other tools. It knows generic Lite-On
images, six specific types and BENQ-style chains of 32 KiB groups, and can list
what it would write, with SHA-256, without writing anything.")
# The dependencies come from dpkg-shlibdeps, which needs the dpkg-dev package at packaging time:
# libc6 alone with the runtime linked in (ROMCARVE_STATIC_RUNTIME), else libstdc++6, libgcc-s1 and
# libnettle8 too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
