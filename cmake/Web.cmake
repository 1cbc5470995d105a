# The WebAssembly build (emcmake cmake): the core as romcarve.js and romcarve.wasm for the page's
# worker, and the static site: web/ and those two files in one folder, build-web/site, with the
# core built without SIMD beside them as romcarve-nosimd.js and romcarve-nosimd.wasm.
#
# Included twice: from the top level before the sources (flags every object must share), and
# from src/ to define the program and the site.
if(NOT ROMCARVE_WEB_FLAGS_SET)
  set(ROMCARVE_WEB_FLAGS_SET ON)
  # WebAssembly exceptions: the run's errors are exceptions, and the JavaScript kind would wrap
  # every call that may throw. SIMD for the sweep (LiteralSet::Kernel::kSimd128).
  option(ROMCARVE_WEB_SIMD "Build the WebAssembly core with SIMD" ON)
  add_compile_options(-fwasm-exceptions)
  add_link_options(-fwasm-exceptions)
  if(ROMCARVE_WEB_SIMD)
    add_compile_options(-msimd128)
    add_link_options(-msimd128)
  endif()
  return()
endif()

add_executable(romcarve ${CMAKE_CURRENT_SOURCE_DIR}/main_web.cpp)
# The zip of all is written by libarchive.
target_include_directories(romcarve SYSTEM PRIVATE ${ROMCARVE_WEB_LIBRARIES}/include)
target_link_options(romcarve PRIVATE
  # Positions cross into JavaScript as BigInt, all 64 bits of them.
  -sWASM_BIGINT
  -sMODULARIZE -sEXPORT_NAME=createRomcarve -sENVIRONMENT=worker
  -sFILESYSTEM=0
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=1GB
  "-sEXPORTED_FUNCTIONS=_romcarve_web_run,_romcarve_web_list,_romcarve_web_batch,_romcarve_web_target_refusal,_romcarve_web_visible,_malloc,_free"
  "-sEXPORTED_RUNTIME_METHODS=stringToUTF8,lengthBytesUTF8"
  # The worker finds the read among the imports and the run among the exports by name, to make
  # them a suspending import and a promising export where the browser has JSPI: linking at -O2
  # keeps the names that -O3 would shorten.
  -O2)

set(ROMCARVE_SITE_DIR ${CMAKE_BINARY_DIR}/site)
# The core without SIMD, which the worker loads where the browser has none: the same sources
# built again with the option off, as a build of its own in build-web/nosimd, so that one
# configure makes both. Built without SIMD already, the one core serves under both names.
set(ROMCARVE_NOSIMD_DIR $<TARGET_FILE_DIR:romcarve>)
set(ROMCARVE_NOSIMD_DEPENDS)
if(ROMCARVE_WEB_SIMD)
  include(ExternalProject)
  set(ROMCARVE_NOSIMD_DIR ${CMAKE_BINARY_DIR}/nosimd)
  ExternalProject_Add(romcarve_nosimd
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${ROMCARVE_NOSIMD_DIR}
    CMAKE_ARGS -DROMCARVE_WEB_SIMD=OFF -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DROMCARVE_WERROR=${ROMCARVE_WERROR}
      -DROMCARVE_WEB_LIBRARIES=${ROMCARVE_WEB_LIBRARIES}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${ROMCARVE_NOSIMD_DIR}/romcarve.js ${ROMCARVE_NOSIMD_DIR}/romcarve.wasm)
  set(ROMCARVE_NOSIMD_DEPENDS romcarve_nosimd ${ROMCARVE_NOSIMD_DIR}/romcarve.wasm)
endif()
set(ROMCARVE_NOSIMD_COPY
  COMMAND ${CMAKE_COMMAND} -E copy ${ROMCARVE_NOSIMD_DIR}/romcarve.js
    ${ROMCARVE_SITE_DIR}/romcarve-nosimd.js
  COMMAND ${CMAKE_COMMAND} -E copy ${ROMCARVE_NOSIMD_DIR}/romcarve.wasm
    ${ROMCARVE_SITE_DIR}/romcarve-nosimd.wasm)

file(GLOB ROMCARVE_WEB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
add_custom_command(OUTPUT ${ROMCARVE_SITE_DIR}/romcarve.wasm
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ROMCARVE_SITE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ROMCARVE_SITE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${ROMCARVE_WEB_FILES} ${ROMCARVE_SITE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:romcarve>
    $<TARGET_FILE_DIR:romcarve>/romcarve.wasm ${ROMCARVE_SITE_DIR}
  ${ROMCARVE_NOSIMD_COPY}
  DEPENDS romcarve ${ROMCARVE_WEB_FILES} ${ROMCARVE_NOSIMD_DEPENDS}
  VERBATIM)
add_custom_target(site ALL DEPENDS ${ROMCARVE_SITE_DIR}/romcarve.wasm)

# The search kernels' unit test, which compares every kernel with a plain search, built for
# WebAssembly too so that the SIMD kernel is tested where it runs: GoogleTest from its sources
# (package googletest), the test run by Node.
set(ROMCARVE_GTEST_SOURCE_DIR /usr/src/googletest/googletest CACHE PATH
  "GoogleTest's sources, for the kernel test of the WebAssembly build")
if(EXISTS ${ROMCARVE_GTEST_SOURCE_DIR}/src/gtest-all.cc)
  add_library(romcarve_web_gtest STATIC
    ${ROMCARVE_GTEST_SOURCE_DIR}/src/gtest-all.cc ${ROMCARVE_GTEST_SOURCE_DIR}/src/gtest_main.cc)
  target_include_directories(romcarve_web_gtest SYSTEM PUBLIC ${ROMCARVE_GTEST_SOURCE_DIR}/include
    PRIVATE ${ROMCARVE_GTEST_SOURCE_DIR})
  target_compile_definitions(romcarve_web_gtest PUBLIC GTEST_HAS_PTHREAD=0)
  add_executable(romcarve_web_kernel_test ${PROJECT_SOURCE_DIR}/tests/unit/literal_set_test.cpp)
  target_link_libraries(romcarve_web_kernel_test PRIVATE romcarve_core romcarve_web_gtest
    romcarve_warnings)
  target_link_options(romcarve_web_kernel_test PRIVATE -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH)
endif()
