# SPDX-License-Identifier: Zlib
# Cross-compiling for another Linux architecture with Debian's cross
# compilers. BRELT_TRIPLET names the compiler (i686-linux-gnu,
# aarch64-linux-gnu, s390x-linux-gnu, ...), BRELT_MULTIARCH the library
# folder (i386-linux-gnu, ...), and BRELT_CROSS_ZLIB the folder that Debian's
# zlib and libdeflate packages for the architecture are unpacked in
# (tests/cross-zlib.sh).
# BRELT_COMPILER clang builds with clang++ for the triplet, against the C and
# C++ libraries of the same cross compiler; otherwise TRIPLET-g++ builds.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRELT_TRIPLET BRELT_MULTIARCH BRELT_CROSS_ZLIB
  BRELT_COMPILER)
string(REGEX REPLACE "-.*" "" processor "${BRELT_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
if(BRELT_COMPILER STREQUAL "clang")
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_CXX_COMPILER_TARGET ${BRELT_TRIPLET})
else()
  set(CMAKE_CXX_COMPILER ${BRELT_TRIPLET}-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${BRELT_MULTIARCH})

set(CMAKE_FIND_ROOT_PATH ${BRELT_CROSS_ZLIB} /usr/${BRELT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
