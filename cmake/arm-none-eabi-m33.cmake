# System-on-chip code for the application core (Cortex-M33, Thumb-2), built as static libraries
# of relocatable objects with arm-none-eabi-gcc and newlib's headers. Nothing is linked here, so
# the compiler checks build static libraries instead of programs.

# Read a second time as the rules override (see the end): objects end in .o, as is usual with
# this toolchain, where CMake would give a bare-metal target .obj.
if(ZOR_M33_RULES_PASS)
  set(CMAKE_C_OUTPUT_EXTENSION .o)
  set(CMAKE_CXX_OUTPUT_EXTENSION .o)
  return()
endif()

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-mcpu=cortex-m33 -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=cortex-m33 -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(ZOR_M33_RULES_PASS ON)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_FILE})
