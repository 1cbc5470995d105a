# Cross-compiles ROMCARVE for 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu)
# against the i386 libraries of Debian's multiarch (nettle-dev:i386, libssl-dev:i386, libgtest-dev:i386,
# libgmock-dev:i386, libarchive-dev:i386; libstdc++6:i386 to run the result):
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux-gnu.cmake
# An x86-64 host runs what it builds, so the tests are built and run as in a native build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

find_program(CMAKE_CXX_COMPILER NAMES i686-linux-gnu-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES i686-linux-gnu-gcc)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config, which finds nettle and which FindOpenSSL asks first, would otherwise answer with the host's x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
