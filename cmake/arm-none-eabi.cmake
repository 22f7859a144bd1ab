# Cross toolchain for the RA4M2's Cortex-M33: Debian's gcc-arm-none-eabi with newlib (nano flavour).
#
#   cmake -G Ninja --toolchain cmake/arm-none-eabi.cmake ...
#
# Only compiles; the images themselves are linked by users against the vendor kit, so the compiler checks
# are run on a static library instead of a linked executable.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(VBOARD_TARGET_TRIPLE arm-none-eabi CACHE STRING "Prefix of the cross tools")

find_program(CMAKE_C_COMPILER ${VBOARD_TARGET_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${VBOARD_TARGET_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_ASM_COMPILER ${VBOARD_TARGET_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_OBJCOPY ${VBOARD_TARGET_TRIPLE}-objcopy)
find_program(CMAKE_SIZE ${VBOARD_TARGET_TRIPLE}-size)

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The core: Armv8-M mainline, Thumb only, single-precision FPU with hardware floating-point calling convention.
set(VBOARD_CPU_FLAGS "-mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16")

set(CMAKE_C_FLAGS_INIT   "${VBOARD_CPU_FLAGS} --specs=nano.specs")
set(CMAKE_CXX_FLAGS_INIT "${VBOARD_CPU_FLAGS} --specs=nano.specs -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "${VBOARD_CPU_FLAGS}")

# Headers and libraries come from the cross toolchain's own tree only, never from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
