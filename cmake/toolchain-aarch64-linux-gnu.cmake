# Cross build for 64-bit Arm Linux with Debian's cross compiler and the
# arm64 (multiarch) development packages. The compiler is the installed
# aarch64-linux-gnu-g++, or the one cmake/aarch64-gcc.sh unpacked into
# QV70_AARCH64_GCC_ROOT (default: build-aarch64-gcc in the source tree).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QV70_TRIPLET aarch64-linux-gnu)
if(NOT QV70_AARCH64_GCC_ROOT)
  if(DEFINED ENV{QV70_AARCH64_GCC_ROOT})
    set(QV70_AARCH64_GCC_ROOT $ENV{QV70_AARCH64_GCC_ROOT})
  else()
    cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH QV70_AARCH64_GCC_ROOT)
    string(APPEND QV70_AARCH64_GCC_ROOT /build-aarch64-gcc)
  endif()
endif()
if(EXISTS ${QV70_AARCH64_GCC_ROOT}/usr/bin/${QV70_TRIPLET}-g++-12)
  set(CMAKE_C_COMPILER ${QV70_AARCH64_GCC_ROOT}/usr/bin/${QV70_TRIPLET}-gcc-12)
  set(CMAKE_CXX_COMPILER ${QV70_AARCH64_GCC_ROOT}/usr/bin/${QV70_TRIPLET}-g++-12)
else()
  set(CMAKE_C_COMPILER ${QV70_TRIPLET}-gcc)
  set(CMAKE_CXX_COMPILER ${QV70_TRIPLET}-g++)
endif()
# Multiarch: the arm64 packages' headers and libraries sit in the system's
# own folders, under the target's triplet.
set(CMAKE_LIBRARY_ARCHITECTURE ${QV70_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${QV70_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QV70_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
# Test programs run under user-mode QEMU with the arm64 packages' loader and
# libraries (libc6:arm64, beside the development packages). The cross
# packages' own C library in /usr/aarch64-linux-gnu, which links the
# programs, leaves a second thread spinning under QEMU, so it is not used
# at run time.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/)
