# SPDX-License-Identifier: Zlib
# BRELT_STATIC: a program that needs nothing of the machine it lands on. The
# C library, zlib and whatever else brelt links are linked in from their
# static archives, as a position-independent static program (static-pie)
# where the target's C library has the start file for one (rcrt1.o: on
# Debian 12, amd64, i386 and arm64), and a plain static one elsewhere.
#
# Included before any library is looked for, so that each is found as its
# archive. Whatever brelt links is linked in this way: no list of libraries
# here to keep up to date.
option(BRELT_STATIC
  "Link the C library, zlib and every other library brelt uses into the program" OFF)

if(BRELT_STATIC)
  # Archives first, wherever a library is looked for.
  if(WIN32)
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${CMAKE_FIND_LIBRARY_SUFFIXES})
  else()
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  endif()
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

# brelt_static(TARGET): links TARGET statically, if BRELT_STATIC is on, and
# writes the linker's map beside it (TARGET.map), which says which archive
# every part of the program came from.
function(brelt_static target)
  if(NOT BRELT_STATIC)
    return()
  endif()
  if(BUILD_TESTING)
    # The suite's cases preload libraries into the program it builds, which
    # a static one cannot take; its full tier tests the static program as a
    # build of its own (tests/builds.tsv).
    message(FATAL_ERROR "BRELT_STATIC builds the program alone: configure it with "
      "-DBUILD_TESTING=OFF")
  endif()
  target_link_options(${target} PRIVATE LINKER:-Map=$<TARGET_FILE:${target}>.map)
  if(WIN32)
    # PE has no static-pie; mingw-w64's -static links its runtime in.
    target_link_options(${target} PRIVATE -static)
    return()
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX -static-pie BRELT_LINKER_STATIC_PIE)
  if(BRELT_LINKER_STATIC_PIE)
    # Given last, among the libraries: of -pie, -no-pie and -static-pie the
    # compiler takes the last, and CMake gives -pie before them.
    target_link_libraries(${target} PRIVATE -static-pie)
    return()
  endif()
  check_linker_flag(CXX -static BRELT_LINKER_STATIC)
  if(NOT BRELT_LINKER_STATIC)
    message(FATAL_ERROR "BRELT_STATIC: ${CMAKE_CXX_COMPILER} cannot link a static program: "
      "it needs the C library's static archive, libc.a (libc6-dev on Debian)")
  endif()
  # Without static-pie the program is loaded at one address: it is built as
  # an ordinary executable, not position-independent.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_options(${target} PRIVATE -static)
endfunction()
