# The mips preset: MIPS target code, built freestanding with Debian's cross compilers
# (mips-linux-gnu-gcc, and mipsel-linux-gnu-gcc for the little-endian builds).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_ASM_COMPILER mips-linux-gnu-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
