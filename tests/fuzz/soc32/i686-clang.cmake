# 32-bit Linux (i686) with clang 14, for the system-on-chip fuzz targets: the chip code keeps
# its 32-bit layouts here, as in soc-host32, and libFuzzer and the sanitizers come from clang's
# i386 runtimes (libclang-rt-14-dev). The C library and libstdc++ are those of Debian's i686
# cross toolchain, which clang finds for the target i686-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET i686-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Debian's i386 libraries (Multi-Arch) live beside the host's; they are named by full path.
set(ZOR_I386_LIBDIR /usr/lib/i386-linux-gnu)
