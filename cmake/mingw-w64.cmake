# SPDX-License-Identifier: MIT
# Cross-compiles MOXSHIFT for 64-bit Windows with Debian's mingw-w64 (GCC, POSIX
# threads, for std::thread and std::mutex):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically: a moxshift-cli.exe needs no DLL beside it.
# CTest runs the tests through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs; Unicode Win32 calls.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)
# GCC does not align the stack to 32 bytes for AVX values on Windows; the
# assembler's unaligned moves keep the AVX kernels from faulting on a spill.
add_compile_options(-Wa,-muse-unaligned-vector-move)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(MOXSHIFT_WINE NAMES wine64 wine)
if(MOXSHIFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MOXSHIFT_WINE})
endif()
