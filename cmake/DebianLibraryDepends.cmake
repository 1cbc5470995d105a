# Read by CPack before it packages: the library package's Depends, as dpkg-shlibdeps gives them
# for the built library, since CPack is kept from looking at that package's shared objects.
include(${CPACK_ROMCARVE_LIBRARY_FILE_SCRIPT})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/library-depends)
file(MAKE_DIRECTORY ${work}/debian)
file(WRITE ${work}/debian/control "")
execute_process(COMMAND dpkg-shlibdeps -O ${ROMCARVE_LIBRARY_FILE}
  WORKING_DIRECTORY ${work}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE found
  ERROR_VARIABLE problem
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)")
  message(FATAL_ERROR "dpkg-shlibdeps on ${ROMCARVE_LIBRARY_FILE} failed: ${problem}")
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
