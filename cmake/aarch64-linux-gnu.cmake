# Cross-compiles ROMCARVE for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu)
# against the arm64 libraries of Debian's multiarch (tools/install-deps aarch64):
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
# qemu-aarch64-static runs what it builds, so the tests are built too; ctest starts the test
# programs through it, and the programs they start themselves need binfmt_misc (.ci/aarch64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

find_program(CMAKE_CXX_COMPILER NAMES aarch64-linux-gnu-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES aarch64-linux-gnu-gcc)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The dynamic loader and libraries of the target come from Debian's multiarch paths, where qemu
# looks for them under the prefix /.
find_program(ROMCARVE_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(ROMCARVE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROMCARVE_QEMU_AARCH64})
endif()

# pkg-config, which finds nettle and libarchive and which FindOpenSSL asks first, would otherwise
# answer with the host's x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# CPack would otherwise ask dpkg, which answers with the build host's architecture.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
