# Cross build for 32-bit ARM (hard-float) with Debian's cross toolchain
# (g++-arm-linux-gnueabihf); libraries such as cJSON come from the armhf
# multiarch packages (libcjson-dev:armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Debian's multiarch layout: armhf libraries in /usr/lib/arm-linux-gnueabihf,
# headers shared with the host in /usr/include. CMake searches
# <prefix>/lib/<CMAKE_LIBRARY_ARCHITECTURE> by itself once that is set.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Lets ctest and custom commands run the ARM programs on the build machine,
# with the toolchain's C library: the host's loader cache would hand the
# toolchain's loader the armhf multiarch package's libc.so.6, another glibc
# build that crashes with it as soon as a thread starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf
  -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
