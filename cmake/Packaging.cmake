# What `cmake --install` puts in place, and the Debian package CPack builds from it.
# The program (with its archive module), the sample maker the README's quick start uses, their
# manual pages, the README with every document it links, the copyright file and the changelog are
# installed: the tests and the libraries behind them have no install rules.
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
foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/man/romcarve.1 ${PROJECT_SOURCE_DIR}/man/romcarve-sample.1
    ${ROMCARVE_DEBIAN_DIR}/changelog)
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
if(TARGET make_sample)
  install(TARGETS make_sample RUNTIME DESTINATION bin)
endif()
install(FILES ${ROMCARVE_COMPRESSED_DIR}/romcarve.1.gz ${ROMCARVE_COMPRESSED_DIR}/romcarve-sample.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${ROMCARVE_DEBIAN_DIR}/copyright
  ${ROMCARVE_COMPRESSED_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's links lead to its guides and pictures beside it.
install(FILES
  ${PROJECT_SOURCE_DIR}/doc/guide.md
  ${PROJECT_SOURCE_DIR}/doc/install.md
  ${PROJECT_SOURCE_DIR}/doc/conventions.md
  ${PROJECT_SOURCE_DIR}/doc/library.md
  ${PROJECT_SOURCE_DIR}/doc/development.md
  ${PROJECT_SOURCE_DIR}/doc/web-batch.png
  ${PROJECT_SOURCE_DIR}/doc/web-page.png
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

# The library, its development files and the Python module are packages of their own from the
# same run, each with its copyright file and changelog.
if(TARGET romcarve_library)
  set(ROMCARVE_LIBRARY_PACKAGES library libromcarve0 development libromcarve-dev)
  if(TARGET romcarve_python)
    list(APPEND ROMCARVE_LIBRARY_PACKAGES python python3-romcarve)
  endif()
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME romcarve)
  set(ROMCARVE_PACKAGE_VERSION "${PROJECT_VERSION}")
  while(ROMCARVE_LIBRARY_PACKAGES)
    list(POP_FRONT ROMCARVE_LIBRARY_PACKAGES component package)
    string(TOUPPER ${component} upper)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
    install(FILES ${ROMCARVE_DEBIAN_DIR}/copyright ${ROMCARVE_COMPRESSED_DIR}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endwhile()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  # Its shlibs file, and the trigger that runs ldconfig once the library is in place. CPack would
  # write both maintainer scripts calling ldconfig for a library package whose shared objects it
  # looks at, and warn about every other package's modules, which have no SONAME: so it looks at
  # none of this package's, and its dependencies come from dpkg-shlibdeps run on the library as
  # CPack starts (DebianLibraryDepends.cmake).
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
  configure_file(${ROMCARVE_DEBIAN_DIR}/libromcarve0/shlibs.in
    ${CMAKE_BINARY_DIR}/debian/libromcarve0/shlibs @ONLY)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${ROMCARVE_DEBIAN_DIR}/libromcarve0/triggers
    ${CMAKE_BINARY_DIR}/debian/libromcarve0/shlibs)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/debian/library-file.cmake
    CONTENT "set(ROMCARVE_LIBRARY_FILE \"$<TARGET_FILE:romcarve_library>\")\n")
  set(CPACK_ROMCARVE_LIBRARY_FILE_SCRIPT ${CMAKE_BINARY_DIR}/debian/library-file.cmake)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/DebianLibraryDepends.cmake)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (library)
libromcarve is the engine of romcarve behind a C interface: the search of a
run, each image's kind, place, size and SHA-256, its bytes, and the writing
of the images by the program's rules.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libromcarve0 (= ${ROMCARVE_PACKAGE_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (development)
The C header romcarve.h, the link to the shared library and the pkg-config
file romcarve.pc, for building programs on libromcarve.")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # dpkg-shlibdeps finds the library beside the program; the package depends on it by name.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "libromcarve0 (= ${ROMCARVE_PACKAGE_VERSION}), python3 (>= 3.11~), python3 (<< 3.12)")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY} (Python 3)
The Python module romcarve over libromcarve: scan an updater by path or
bytes for its images, read each one, and extract them as the program does.")
endif()

include(CPack)
