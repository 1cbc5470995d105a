# Cross-compiles ROMCARVE for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROMCARVE_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${ROMCARVE_MINGW_PREFIX}-g++-posix ${ROMCARVE_MINGW_PREFIX}-g++
  REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${ROMCARVE_MINGW_PREFIX}-gcc-posix ${ROMCARVE_MINGW_PREFIX}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${ROMCARVE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ROMCARVE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Neither GoogleTest nor nettle nor libarchive exist for this target in Debian.
set(ROMCARVE_TESTS OFF CACHE BOOL "Build the tests")
set(ROMCARVE_LIST_MODE OFF CACHE BOOL
  "Build the list mode and the batch (needs nettle, nlohmann/json, libarchive)")

# A release .exe carries no symbol table or debug sections: -s strips them at link time.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
